# Writes the generated parts of docs/configuration.md, or checks them:
#
#   cmake -DPAGE=<page> -DBUILD=<build dir> [-DCHECK=ON] -P cmake/ConfigurationDoc.cmake
#
# Two blocks between marker comments: every setting of the table
# (cmake/BuildSettings.cmake) with its default from Include/BuildSettings.h,
# and every in-tree board with the settings its file sets and the size of
# the image built in BUILD. With CHECK the page must already hold both, as
# generated; the target configuration-doc rewrites them.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/BoardSettings.cmake)
get_filename_component(QV_SOURCE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(qv_settings_block out)
  set(text "| Setting | Default | Values it may take | Meaning | Source |\n|---|---|---|---|---|\n")
  foreach(name IN LISTS QV_SETTINGS)
    string(REPLACE ";" " " default "${QV_SETTING_${name}_DEFAULT}")
    set(source "${QV_SETTING_${name}_SOURCE}")
    if(source STREQUAL "")
      set(source "none: the driver's own")
    endif()
    string(APPEND text "| `${name}` | `${default}` | ${QV_SETTING_${name}_VALUES} | "
                       "${QV_SETTING_${name}_MEANING} | ${source} |\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(qv_boards_block out)
  file(GLOB files ${QV_SOURCE}/Boards/*/settings.cmake)
  list(SORT files)
  set(text "| Board | Image | Bytes | Settings it sets |\n|---|---|---|---|\n")
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    get_filename_component(board ${dir} NAME)
    qv_read_board_settings(${dir} definitions)
    qv_board_image_name(${board} image)
    if(NOT EXISTS ${BUILD}/${image}.efi)
      message(FATAL_ERROR "${BUILD}/${image}.efi: not built (cmake --build ${BUILD} --target configuration-doc builds it)")
    endif()
    file(SIZE ${BUILD}/${image}.efi size)
    set(shown "none: every default")
    if(definitions_SHOWN)
      list(TRANSFORM definitions_SHOWN PREPEND "`")
      list(TRANSFORM definitions_SHOWN APPEND "`")
      list(JOIN definitions_SHOWN ", " shown)
    endif()
    string(APPEND text "| `${board}` | `${image}.efi` | ${size} | ${shown} |\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The page with the block between <!-- NAME begin --> and <!-- NAME end -->
# replaced by TEXT.
function(qv_replace_block page name text out)
  set(begin "<!-- ${name} begin: written by cmake/ConfigurationDoc.cmake -->\n")
  set(end "<!-- ${name} end -->")
  string(FIND "${page}" "${begin}" at)
  string(FIND "${page}" "${end}" stop)
  if(at EQUAL -1 OR stop LESS at)
    message(FATAL_ERROR "${PAGE}: no block '${begin}' ... '${end}'")
  endif()
  string(LENGTH "${begin}" n)
  math(EXPR inner "${at} + ${n}")
  string(SUBSTRING "${page}" 0 ${inner} head)
  string(SUBSTRING "${page}" ${stop} -1 tail)
  set(${out} "${head}${text}${tail}" PARENT_SCOPE)
endfunction()

file(READ ${PAGE} page)
qv_settings_block(settings)
qv_boards_block(boards)
qv_replace_block("${page}" "settings" "${settings}" generated)
qv_replace_block("${generated}" "boards" "${boards}" generated)
if(CHECK)
  if(NOT generated STREQUAL page)
    file(WRITE ${BUILD}/configuration.md.generated "${generated}")
    message(FATAL_ERROR "${PAGE}: differs from the settings table and the built images: "
                        "diff -u ${PAGE} ${BUILD}/configuration.md.generated shows how, "
                        "cmake --build ${BUILD} --target configuration-doc writes it")
  endif()
else()
  file(WRITE ${PAGE} "${generated}")
endif()
