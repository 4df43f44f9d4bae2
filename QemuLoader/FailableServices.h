// The services of the QEMU loader that a scenario may make fail, shared by
// the loader (QemuLoader/Services.cpp) and the host that checks scenarios
// (Emulator/Qemu/QemuScenario.cpp). Names as the emulator's firmware model
// uses them. Freestanding: no headers.
#pragma once

namespace qv::loader {

inline constexpr const char* kFailableServices[] = {
    "AllocatePool",
    "FreePool",
    "InstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "LocateHandle",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CalculateCrc32",
    "GetVariable",
    "ReadFile",
    "ReadSection",
    "GetVolumeAttributes",
    "InstallAcpiTable",
    "UninstallAcpiTable",
    "ConfigDatabaseGet",
};

}  // namespace qv::loader
