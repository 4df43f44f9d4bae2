# Every driver and kit source is built twice: once for the firmware image
# (clang++ for the x86_64 UEFI target, linked by lld-link) and once for the
# host (a static library per folder, for tests, fuzzers and doubles).
#
# quorvalin_driver_library(<Name>
#     SOURCES      <files built into both the image and the host library>
#     IMAGE_SOURCES <files built only into the image>
#     HOST_SOURCES  <files built only into the host library>)
#
# The host library is qv_<Name>. quorvalin_host_variant() rebuilds a set of
# these libraries with other build settings, for tests of non-shipped values.

# -fno-jump-tables: at -Oz a switch is smaller as compares than as a table.
# -mgeneral-regs-only already keeps SSE and x87 code out.
set(QV_IMAGE_CXX_FLAGS
    --target=x86_64-unknown-windows
    -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -fshort-wchar
    -mgeneral-regs-only -fno-builtin
    -Oz -ffunction-sections -fdata-sections -Wall -Wextra -Werror -Wno-unused-parameter
    -fno-jump-tables
    -DQUORVALIN_IMAGE)

# The image is optimised as one unit at link time (lld-link LTO, each
# function keeping its -Oz size attributes): calls across files get inlined
# and code that the build's fixed settings make unreachable goes away.
set(QV_IMAGE_LTO_FLAGS -flto)

# Sources left out of link-time optimisation, so that calls into them stay
# real calls: MemoryFence is the compiler barrier on both sides of every
# memory-mapped access, CaptureDebugMessage is where a debugger sees each
# captured message, and the C memory routines are linked only when the code
# generator emits calls to them.
set(QV_IMAGE_OUT_OF_LINE_SOURCES
    Kit/BaseLib/MemoryFence.cpp
    Library/BaseDebugLibSerialPort/CaptureDebugMessage.cpp
    Kit/BaseMemoryLib/CompilerIntrinsics.cpp)

find_program(QV_IMAGE_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(QV_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

define_property(GLOBAL PROPERTY QV_IMAGE_SOURCES BRIEF_DOCS "image sources" FULL_DOCS "image sources")

function(quorvalin_driver_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;IMAGE_SOURCES;HOST_SOURCES" ${ARGN})
  set(both)
  foreach(src IN LISTS ARG_SOURCES)
    list(APPEND both ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set(image_only)
  foreach(src IN LISTS ARG_IMAGE_SOURCES)
    list(APPEND image_only ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set(host_only)
  foreach(src IN LISTS ARG_HOST_SOURCES)
    list(APPEND host_only ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_IMAGE_SOURCES ${both} ${image_only})
  set_property(GLOBAL PROPERTY QV_HOST_SOURCES_${name} ${both} ${host_only})
  if(both OR host_only)
    add_library(qv_${name} STATIC ${both} ${host_only})
    target_link_libraries(qv_${name} PUBLIC qv_host_driver_flags)
  endif()
endfunction()

# quorvalin_host_variant(<target> LIBRARIES <Name>... DEFINITIONS <QV_PCD_X=Y>...)
function(quorvalin_host_variant target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;DEFINITIONS" ${ARGN})
  set(srcs)
  foreach(lib IN LISTS ARG_LIBRARIES)
    get_property(s GLOBAL PROPERTY QV_HOST_SOURCES_${lib})
    if(NOT s)
      message(FATAL_ERROR "quorvalin_host_variant: unknown library ${lib}")
    endif()
    list(APPEND srcs ${s})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC qv_host_driver_flags)
  target_compile_definitions(${target} PUBLIC ${ARG_DEFINITIONS})
endfunction()

# The debug link (quorvalin_efi_image DEBUG_OUTPUT) compiles every source
# again with DWARF (lld-link's DWARF mode reads it; CodeView is the target's
# default). -g does not change the code generated under LTO; cmake/DebugLink.py
# keeps the sections at the shipped image's addresses, and Tests/Image
# compares them. The C memory routines get no DWARF: their debug sections
# would keep routines alive that the shipped link drops.
set(QV_IMAGE_DEBUG_FLAGS -g -gdwarf-4)
set(QV_IMAGE_NO_DWARF_SOURCES Kit/BaseMemoryLib/CompilerIntrinsics.cpp)
find_program(QV_BUILD_PYTHON3 python3 REQUIRED)

# The lines link (quorvalin_efi_image LINES_OUTPUT) is the same sources
# unoptimised, with line tables only: which source lines have code at all.
# Coverage reads it beside the image (NAME.lines.efi) to list the lines the
# optimised image keeps no code of their own for. It is never run.
set(QV_IMAGE_LINES_FLAGS -O0 -gline-tables-only -gdwarf-4)

# quorvalin_efi_image(<target> OUTPUT <file> [DEBUG_OUTPUT <file>] [LINES_OUTPUT <file>]
#                     [DEFINITIONS <QV_PCD_X=Y>...] [SOURCES <file>...] [SECTION_ALIGNMENT <bytes>])
# Compiles every registered image source (or only SOURCES, for a test
# driver of its own) and links the PE32+ driver; with DEBUG_OUTPUT also the
# same link with DWARF debug information, with LINES_OUTPUT the lines link.
# SECTION_ALIGNMENT (default 4096) is for test images whose sections share
# pages.
function(quorvalin_efi_image target)
  cmake_parse_arguments(ARG "" "OUTPUT;DEBUG_OUTPUT;LINES_OUTPUT;SECTION_ALIGNMENT" "DEFINITIONS;SOURCES" ${ARGN})
  if(NOT ARG_SECTION_ALIGNMENT)
    set(ARG_SECTION_ALIGNMENT 4096)
  endif()
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    get_property(srcs GLOBAL PROPERTY QV_IMAGE_SOURCES)
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.obj)
  set(debugdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.debug)
  set(defs)
  foreach(d IN LISTS ARG_DEFINITIONS)
    list(APPEND defs -D${d})
  endforeach()
  set(objs)
  set(debug_lto_objs)
  set(debug_native_objs)
  set(lines_objs)
  set(linesdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.lines)
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" flat ${rel})
    set(obj ${objdir}/${flat}.obj)
    set(lto ${QV_IMAGE_LTO_FLAGS})
    if(rel IN_LIST QV_IMAGE_OUT_OF_LINE_SOURCES)
      set(lto)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${QV_IMAGE_CXX} ${QV_IMAGE_CXX_FLAGS} ${lto} ${defs}
              -I${PROJECT_SOURCE_DIR}/Include -I${PROJECT_SOURCE_DIR}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPFILE ${obj}.d
      DEPENDS ${src}
      COMMENT "Image: ${rel}"
      VERBATIM)
    list(APPEND objs ${obj})
    if(ARG_LINES_OUTPUT AND NOT rel IN_LIST QV_IMAGE_NO_DWARF_SOURCES)
      set(lobj ${linesdir}/${flat}.obj)
      add_custom_command(
        OUTPUT ${lobj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${linesdir}
        COMMAND ${QV_IMAGE_CXX} ${QV_IMAGE_CXX_FLAGS} ${QV_IMAGE_LINES_FLAGS} ${defs}
                -I${PROJECT_SOURCE_DIR}/Include -I${PROJECT_SOURCE_DIR}
                -MD -MF ${lobj}.d -c ${src} -o ${lobj}
        DEPFILE ${lobj}.d
        DEPENDS ${src}
        COMMENT "Image unoptimised, for its lines: ${rel}"
        VERBATIM)
      list(APPEND lines_objs ${lobj})
    elseif(ARG_LINES_OUTPUT)
      list(APPEND lines_objs ${obj})
    endif()
    if(ARG_DEBUG_OUTPUT)
      if(rel IN_LIST QV_IMAGE_NO_DWARF_SOURCES)
        list(APPEND debug_native_objs ${obj})
        continue()
      endif()
      set(dobj ${debugdir}/${flat}.obj)
      add_custom_command(
        OUTPUT ${dobj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${debugdir}
        COMMAND ${QV_IMAGE_CXX} ${QV_IMAGE_CXX_FLAGS} ${QV_IMAGE_DEBUG_FLAGS} ${lto} ${defs}
                -I${PROJECT_SOURCE_DIR}/Include -I${PROJECT_SOURCE_DIR}
                -MD -MF ${dobj}.d -c ${src} -o ${dobj}
        DEPFILE ${dobj}.d
        DEPENDS ${src}
        COMMENT "Image with DWARF: ${rel}"
        VERBATIM)
      if(lto)
        list(APPEND debug_lto_objs ${dobj})
      else()
        list(APPEND debug_native_objs ${dobj})
      endif()
    endif()
  endforeach()
  # PE32+ for x64, EFI boot-service driver (subsystem 11), relocations kept,
  # Sections at 4 KiB (page) alignment, so code and data each get pages of
  # their own a loader can protect (read-only code, data not executable);
  # 32-byte file alignment keeps the file as small as before. lld-link warns
  # of any /align without /driver; /driver changes nothing in this image (the
  # subsystem and entry are given, no WDM or uniprocessor flag is asked for),
  # so it only quiets that warning. A zero link time stamp makes two builds
  # of the same sources match byte for byte.
  set(link ${QV_LLD_LINK} /nologo /machine:x64 /subsystem:efi_boot_service_driver
           /entry:DriverImageEntry /nodefaultlib /driver /timestamp:0
           /align:${ARG_SECTION_ALIGNMENT} /filealign:32 /opt:ref /opt:icf /merge:.rdata=.text)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${link} /debug:none /out:${ARG_OUTPUT} ${objs}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${ARG_OUTPUT} -P ${PROJECT_SOURCE_DIR}/cmake/PrintImageSize.cmake
    DEPENDS ${objs}
    COMMENT "Linking ${ARG_OUTPUT}"
    VERBATIM)
  set(outputs ${ARG_OUTPUT})
  if(ARG_DEBUG_OUTPUT)
    add_custom_command(
      OUTPUT ${ARG_DEBUG_OUTPUT}
      COMMAND ${QV_BUILD_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/DebugLink.py ${ARG_OUTPUT} ${ARG_DEBUG_OUTPUT}
              ${debugdir}/link -- ${link} -- ${debug_lto_objs} -- ${debug_native_objs}
      DEPENDS ${ARG_OUTPUT} ${debug_lto_objs} ${debug_native_objs}
              ${PROJECT_SOURCE_DIR}/cmake/DebugLink.py
      COMMENT "Linking ${ARG_DEBUG_OUTPUT}"
      VERBATIM)
    list(APPEND outputs ${ARG_DEBUG_OUTPUT})
  endif()
  if(ARG_LINES_OUTPUT)
    add_custom_command(
      OUTPUT ${ARG_LINES_OUTPUT}
      COMMAND ${link} /debug:dwarf /out:${ARG_LINES_OUTPUT} ${lines_objs}
      DEPENDS ${lines_objs}
      COMMENT "Linking ${ARG_LINES_OUTPUT}"
      VERBATIM)
    list(APPEND outputs ${ARG_LINES_OUTPUT})
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
