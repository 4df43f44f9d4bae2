// Facts about the module that its start-up glue defines.
#pragma once

#include <Uefi.h>

// The module's base name, shown in assertion reports.
extern CONST CHAR8 gEfiCallerBaseName[];
