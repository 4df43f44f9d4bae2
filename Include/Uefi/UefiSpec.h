// System table, boot services and runtime services (UEFI 2.10, chapter 4).
// Every member is declared in specification order; the offsets of the members
// this project calls are checked below against the numbers that follow from
// the specification's layout (each entry is one 8-byte pointer after the
// 24-byte table header).
#pragma once

#include <Uefi/UefiBaseType.h>

// Lays out the tables through which a driver reaches the firmware. The image entry receives an
// EFI_SYSTEM_TABLE, whose pointers lead to the boot services, the runtime services and an array of
// GUID-tagged configuration tables. The system table and both service tables begin with this
// header, so a reader can check signature and revision before using the rest. Firmware and driver
// are built separately and agree only on positions, so member order and width are a binary
// contract.
typedef struct {
  UINT64    Signature;
  UINT32    Revision;
  UINT32    HeaderSize;
  // Covers HeaderSize bytes and is computed with this field as zero, so replacing a service
  // pointer in the table calls for a new value.
  UINT32    CRC32;
  UINT32    Reserved;
} EFI_TABLE_HEADER;

static_assert (sizeof (EFI_TABLE_HEADER) == 24);

// Decides how AllocatePages reads *Memory: ignored on input for AllocateAnyPages, an upper limit
// for AllocateMaxAddress, the exact start for AllocateAddress.
typedef enum {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// The values count up from zero and go to the firmware as they are, so nothing may be inserted in
// the middle: EfiBootServicesData is 4 and EfiRuntimeServicesData is 6. Boot services memory
// becomes free for the operating system after ExitBootServices, while runtime services memory
// stays in use.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

// Selects which argument of the handle searches counts: AllHandles uses neither Protocol nor
// SearchKey, ByRegisterNotify uses SearchKey as the registration value, and ByProtocol uses the
// GUID.
typedef enum {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;

typedef enum {
  EFI_NATIVE_INTERFACE
} EFI_INTERFACE_TYPE;

// Trigger times are in units of 100 ns, so a delay of one second is 10,000,000.
typedef enum {
  TimerCancel,
  TimerPeriodic,
  TimerRelative
} EFI_TIMER_DELAY;

typedef enum {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

// Type is followed by 4 bytes of padding, which makes the structure 40 bytes. Step through a
// memory map by the DescriptorSize that GetMemoryMap returns, not by sizeof, because firmware may
// use larger descriptors.
typedef struct {
  UINT32                  Type;
  EFI_PHYSICAL_ADDRESS    PhysicalStart;
  EFI_VIRTUAL_ADDRESS     VirtualStart;
  // A page is 4 KiB, so a count of 3 covers 0x3000 bytes.
  UINT64                  NumberOfPages;
  UINT64                  Attribute;
} EFI_MEMORY_DESCRIPTOR;

typedef struct {
  EFI_HANDLE    AgentHandle;
  EFI_HANDLE    ControllerHandle;
  UINT32        Attributes;
  UINT32        OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// These types stay incomplete because the tables and prototypes only pass pointers to them; code
// that looks inside one needs its full definition.
typedef struct _EFI_DEVICE_PATH_PROTOCOL  EFI_DEVICE_PATH_PROTOCOL;
typedef struct _EFI_TIME                  EFI_TIME;
typedef struct _EFI_TIME_CAPABILITIES     EFI_TIME_CAPABILITIES;
typedef struct _EFI_CAPSULE_HEADER        EFI_CAPSULE_HEADER;
typedef struct _EFI_SIMPLE_TEXT_INPUT     EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef struct _EFI_SIMPLE_TEXT_OUTPUT    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef VOID (EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// Boot services (UEFI 2.10, 4.4).
typedef EFI_TPL (EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
// Takes the value that the matching RaiseTPL returned. Raise and restore must nest, with the last
// raise undone first.
typedef VOID (EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS (EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
// A buffer that is too small gives EFI_BUFFER_TOO_SMALL and the size needed. Allocating that
// buffer can itself add descriptors, so ask for some extra room. MapKey identifies this state of
// the map for ExitBootServices.
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_MAP)(IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap, OUT UINTN *MapKey, OUT UINTN *DescriptorSize, OUT UINT32 *DescriptorVersion);
// The caller owns the buffer and returns it with FreePool; PoolType decides whether it outlives
// boot services.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction, IN VOID *NotifyContext, OUT EFI_EVENT *Event);
typedef EFI_STATUS (EFIAPI *EFI_SET_TIMER)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
typedef EFI_STATUS (EFIAPI *EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
typedef EFI_STATUS (EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CHECK_EVENT)(IN EFI_EVENT Event);
// A *Handle of NULL asks for a new handle, which is written back; otherwise the interface is added
// to the given handle. The interface is kept by pointer, so its storage must last as long as it is
// installed.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol, IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *OldInterface, IN VOID *NewInterface);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
typedef EFI_STATUS (EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID *Protocol, IN EFI_EVENT Event, OUT VOID **Registration);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol, IN VOID *SearchKey, IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_DEVICE_PATH)(IN EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath, OUT EFI_HANDLE *Device);
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN VOID *SourceBuffer, IN UINTN SourceSize, OUT EFI_HANDLE *ImageHandle);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize, OUT CHAR16 **ExitData);
typedef EFI_STATUS (EFIAPI *EFI_EXIT)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize, IN CHAR16 *ExitData);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
// Fails when MapKey no longer matches the current memory map; the caller then has to read the map
// again and retry. After success boot services may not be called.
typedef EFI_STATUS (EFIAPI *EFI_EXIT_BOOT_SERVICES)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(OUT UINT64 *Count);
typedef EFI_STATUS (EFIAPI *EFI_STALL)(IN UINTN Microseconds);
typedef EFI_STATUS (EFIAPI *EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize, IN CHAR16 *WatchdogData);
typedef EFI_STATUS (EFIAPI *EFI_CONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE *DriverImageHandle, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, IN BOOLEAN Recursive);
typedef EFI_STATUS (EFIAPI *EFI_DISCONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE DriverImageHandle, IN EFI_HANDLE ChildHandle);
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface, IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, OUT UINTN *EntryCount);
typedef EFI_STATUS (EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer, OUT UINTN *ProtocolBufferCount);
// Allocates the handle array itself, so the caller frees it with FreePool. When nothing matches
// the result is EFI_NOT_FOUND and there is no array to free.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol, IN VOID *SearchKey, OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
// With a NULL Registration it returns the first instance found, which suits protocols that exist
// once. Where several may exist, use LocateHandleBuffer and then HandleProtocol on each handle.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration, OUT VOID **Interface);
// The variable arguments are pairs of GUID pointer and interface pointer, ended by a NULL. If one
// pair fails, those already installed by the same call are removed, so the caller has no partial
// result to undo.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE *Handle, ...);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef EFI_STATUS (EFIAPI *EFI_CALCULATE_CRC32)(IN VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc32);
typedef VOID (EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
typedef VOID (EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction, IN CONST VOID *NotifyContext, IN CONST EFI_GUID *EventGroup, OUT EFI_EVENT *Event);

// An entry's offset is 0x18 + 8 * index. AllocatePool has index 5, which gives 0x18 + 0x28 = 0x40.
// Entries this project does not call must remain, or those behind them would shift.
typedef struct {
  EFI_TABLE_HEADER                              Hdr;
  EFI_RAISE_TPL                                 RaiseTPL;
  EFI_RESTORE_TPL                               RestoreTPL;
  EFI_ALLOCATE_PAGES                            AllocatePages;
  EFI_FREE_PAGES                                FreePages;
  EFI_GET_MEMORY_MAP                            GetMemoryMap;
  EFI_ALLOCATE_POOL                             AllocatePool;
  EFI_FREE_POOL                                 FreePool;
  EFI_CREATE_EVENT                              CreateEvent;
  EFI_SET_TIMER                                 SetTimer;
  EFI_WAIT_FOR_EVENT                            WaitForEvent;
  EFI_SIGNAL_EVENT                              SignalEvent;
  EFI_CLOSE_EVENT                               CloseEvent;
  EFI_CHECK_EVENT                               CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE                InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE              ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE              UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL                           HandleProtocol;
  // Keeps a slot that has no function. Without it RegisterProtocolNotify would move from 0xA8 to
  // 0xA0, and each later entry by the same 8 bytes.
  VOID                                          *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY                  RegisterProtocolNotify;
  EFI_LOCATE_HANDLE                             LocateHandle;
  EFI_LOCATE_DEVICE_PATH                        LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE               InstallConfigurationTable;
  EFI_IMAGE_LOAD                                LoadImage;
  EFI_IMAGE_START                               StartImage;
  EFI_EXIT                                      Exit;
  EFI_IMAGE_UNLOAD                              UnloadImage;
  EFI_EXIT_BOOT_SERVICES                        ExitBootServices;
  EFI_GET_NEXT_MONOTONIC_COUNT                  GetNextMonotonicCount;
  EFI_STALL                                     Stall;
  EFI_SET_WATCHDOG_TIMER                        SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER                        ConnectController;
  EFI_DISCONNECT_CONTROLLER                     DisconnectController;
  EFI_OPEN_PROTOCOL                             OpenProtocol;
  EFI_CLOSE_PROTOCOL                            CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION                 OpenProtocolInformation;
  EFI_PROTOCOLS_PER_HANDLE                      ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER                      LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL                           LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES      InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES    UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32                           CalculateCrc32;
  EFI_COPY_MEM                                  CopyMem;
  EFI_SET_MEM                                   SetMem;
  EFI_CREATE_EVENT_EX                           CreateEventEx;
} EFI_BOOT_SERVICES;

// Offsets as laid out by UEFI 2.10, 4.4.1 (header 24 bytes, 8 bytes per entry).
static_assert (offsetof (EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
static_assert (offsetof (EFI_BOOT_SERVICES, RestoreTPL) == 0x20);
static_assert (offsetof (EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert (offsetof (EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert (offsetof (EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
// Index 36 from zero: 0x18 + 36 * 8 = 0x138. This also proves that no slot between HandleProtocol
// and here was dropped or added.
static_assert (offsetof (EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert (offsetof (EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert (offsetof (EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148);
static_assert (offsetof (EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 0x150);
// Covers the tail behind the last checked offset: 44 entries make 0x18 + 44 * 8 = 0x178.
static_assert (sizeof (EFI_BOOT_SERVICES) == 0x178);

// Runtime services (UEFI 2.10, 4.5).
typedef EFI_STATUS (EFIAPI *EFI_GET_TIME)(OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS (EFIAPI *EFI_SET_TIME)(IN EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_GET_WAKEUP_TIME)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_SET_WAKEUP_TIME)(IN BOOLEAN Enable, IN EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(IN UINTN MemoryMapSize, IN UINTN DescriptorSize, IN UINT32 DescriptorVersion, IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS (EFIAPI *EFI_CONVERT_POINTER)(IN UINTN DebugDisposition, IN OUT VOID **Address);
// *DataSize is the buffer size on input and the data size on return, also when the call fails with
// EFI_BUFFER_TOO_SMALL. A name is unique only together with its VendorGuid.
typedef EFI_STATUS (EFIAPI *EFI_GET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, OUT UINT32 *Attributes, IN OUT UINTN *DataSize, OUT VOID *Data);
// Each call takes the previous name and GUID and replaces them with the next pair, until
// EFI_NOT_FOUND ends the walk. Both buffers must be kept intact between calls.
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName, IN OUT EFI_GUID *VendorGuid);
typedef EFI_STATUS (EFIAPI *EFI_SET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes, IN UINTN DataSize, IN VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(OUT UINT32 *HighCount);
// Does not return, so anything that must be saved or reported has to be finished before the call.
typedef VOID (EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize, IN VOID *ResetData);
typedef EFI_STATUS (EFIAPI *EFI_UPDATE_CAPSULE)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount, IN EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount, OUT UINT64 *MaximumCapsuleSize, OUT EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_VARIABLE_INFO)(IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize, OUT UINT64 *RemainingVariableStorageSize, OUT UINT64 *MaximumVariableSize);

// Unlike the boot services, these functions remain available after ExitBootServices.
typedef struct {
  EFI_TABLE_HEADER                  Hdr;
  EFI_GET_TIME                      GetTime;
  EFI_SET_TIME                      SetTime;
  EFI_GET_WAKEUP_TIME               GetWakeupTime;
  EFI_SET_WAKEUP_TIME               SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP       SetVirtualAddressMap;
  EFI_CONVERT_POINTER               ConvertPointer;
  EFI_GET_VARIABLE                  GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME        GetNextVariableName;
  EFI_SET_VARIABLE                  SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT      GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM                  ResetSystem;
  EFI_UPDATE_CAPSULE                UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES    QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO           QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

// Six entries come before it: 0x18 + 6 * 8 = 0x48.
static_assert (offsetof (EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert (sizeof (EFI_RUNTIME_SERVICES) == 0x88);

// UEFI 2.10, 4.6.
typedef struct {
  EFI_GUID    VendorGuid;
  // The GUID alone says what this points to, so compare VendorGuid before casting; for
  // gEfiHobListGuid it is the start of the HOB list.
  VOID        *VendorTable;
} EFI_CONFIGURATION_TABLE;

// This is the stride of the ConfigurationTable array, 16 bytes of GUID plus one pointer; a wrong
// size would break the walk from the second entry on.
static_assert (sizeof (EFI_CONFIGURATION_TABLE) == 24);

#define EFI_SYSTEM_TABLE_SIGNATURE     SIGNATURE_64 ('I','B','I',' ','S','Y','S','T')
#define EFI_BOOT_SERVICES_SIGNATURE    SIGNATURE_64 ('B','O','O','T','S','E','R','V')
#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64 ('R','U','N','T','S','E','R','V')
// The signature macros above can use this one because it is expanded only where they are used. The
// first four characters form the low half, so in little-endian memory the text reads in order.
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  ((UINT64)SIGNATURE_32 (A, B, C, D) | ((UINT64)SIGNATURE_32 (E, F, G, H) << 32))

// Major version in the upper 16 bits, minor version as two decimal digits in the lower: 2.70 gives
// 0x00020046.
#define EFI_2_70_SYSTEM_TABLE_REVISION  ((2 << 16) | (70))

// UEFI 2.10, 4.3.1.
typedef struct {
  EFI_TABLE_HEADER                   Hdr;
  CHAR16                             *FirmwareVendor;
  // Four bytes of padding follow, which brings ConsoleInHandle to 0x28.
  UINT32                             FirmwareRevision;
  EFI_HANDLE                         ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL     *ConIn;
  EFI_HANDLE                         ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    *ConOut;
  EFI_HANDLE                         StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    *StdErr;
  EFI_RUNTIME_SERVICES               *RuntimeServices;
  // Set to NULL by a successful ExitBootServices, so a pointer copied from it earlier must not be
  // used after that.
  EFI_BOOT_SERVICES                  *BootServices;
  // The only bound on ConfigurationTable, which has no terminating entry.
  UINTN                              NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE            *ConfigurationTable;
} EFI_SYSTEM_TABLE;

static_assert (offsetof (EFI_SYSTEM_TABLE, Hdr.Revision) == 0x08);
// Depends on the padding after FirmwareRevision: the six console pointers run from 0x28, and 0x28
// + 6 * 8 = 0x58.
static_assert (offsetof (EFI_SYSTEM_TABLE, RuntimeServices) == 0x58);
static_assert (offsetof (EFI_SYSTEM_TABLE, BootServices) == 0x60);
static_assert (offsetof (EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68);
static_assert (offsetof (EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70);
static_assert (sizeof (EFI_SYSTEM_TABLE) == 0x78);

// DriverImageEntry has this signature. An error status returned here makes the firmware unload a
// driver image, so anything it installed must be withdrawn first.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
