# One driver image per board folder: every Boards/<Board>/settings.cmake,
# and each folder QV_BOARDS names, is read and checked at configure time
# (cmake/BoardSettings.cmake) and built with its settings into
# Quorvalin-<Board>.efi with its debug link, target Quorvalin<Board>Image.
# Board14 is the shipped board: its image is Quorvalin.efi, target
# QuorvalinImage. Editing a settings file configures again, so a wrong
# value stops the next build with its message.
include(${CMAKE_CURRENT_LIST_DIR}/BoardSettings.cmake)

set(QV_BOARDS "" CACHE STRING
    "Board folders outside Boards/ to build images for (paths relative to the source tree), each with a settings.cmake")

# quorvalin_board_images(): every board's image; the global property
# QV_BOARD_IMAGES lists the image names (Quorvalin, Quorvalin-Board15, ...).
function(quorvalin_board_images)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Boards/*/settings.cmake)
  set(dirs)
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  foreach(dir IN LISTS QV_BOARDS)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    list(APPEND dirs ${dir})
  endforeach()
  set(names)
  set(targets)
  foreach(dir IN LISTS dirs)
    get_filename_component(board ${dir} NAME)
    if(NOT board MATCHES "^[A-Za-z][A-Za-z0-9]*$")
      message(FATAL_ERROR " ${dir}: a board folder's name is letters and digits, starting with a letter (it names the image)")
    endif()
    if(board IN_LIST names)
      message(FATAL_ERROR " ${dir}: a second board folder named ${board}")
    endif()
    list(APPEND names ${board})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/settings.cmake)
    qv_read_board_settings(${dir} definitions)
    qv_board_image_name(${board} image)
    # The shipped image also gets its lines link, for coverage.
    if(board STREQUAL QV_SHIPPED_BOARD)
      set(target QuorvalinImage)
      set(lines LINES_OUTPUT ${PROJECT_BINARY_DIR}/${image}.lines.efi)
    else()
      set(target Quorvalin${board}Image)
      set(lines)
    endif()
    quorvalin_efi_image(${target} OUTPUT ${PROJECT_BINARY_DIR}/${image}.efi
                        DEBUG_OUTPUT ${PROJECT_BINARY_DIR}/${image}.debug.efi
                        DEFINITIONS ${definitions} ${lines})
    set_property(GLOBAL APPEND PROPERTY QV_BOARD_IMAGES ${image})
    list(APPEND targets ${target})
  endforeach()
  if(NOT QV_SHIPPED_BOARD IN_LIST names)
    message(FATAL_ERROR " Boards/${QV_SHIPPED_BOARD}/settings.cmake: missing (the shipped image's settings)")
  endif()
  # Rewrites the generated parts of docs/configuration.md from the settings
  # table and the images just built.
  add_custom_target(configuration-doc
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/docs/configuration.md -DBUILD=${PROJECT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/ConfigurationDoc.cmake
    DEPENDS ${targets}
    COMMENT "Writing the generated parts of docs/configuration.md"
    VERBATIM)
endfunction()
