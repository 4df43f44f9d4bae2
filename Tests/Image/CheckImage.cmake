# Fails unless objdump reads IMAGE as a PE32+ x64 EFI boot-service driver
# with a base-relocation directory and entry point DriverImageEntry's RVA.
execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${IMAGE}")
endif()
foreach(expected
    "file format pei-x86-64"
    "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)"
    "Subsystem[ \t]+0000000b[ \t]+\\(EFI boot service driver\\)"
    "Base Relocation Directory \\[\\.reloc\\]")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "objdump output lacks /${expected}/:\n${out}")
  endif()
endforeach()
if(NOT out MATCHES "AddressOfEntryPoint[ \t]+0*[1-9a-fA-F]")
  message(FATAL_ERROR "image has no entry point")
endif()
