// Everything a UEFI driver sees of the firmware.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
