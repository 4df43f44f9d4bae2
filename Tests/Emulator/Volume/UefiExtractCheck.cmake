# Reads volumes written by mkfv with UEFIExtract (uefitool-cli) and checks
# that it sees the files and sections we wrote, with valid checksums.
#   -DUEFIEXTRACT=<path or empty> -DVOLUME=<sample.fv> -DMKFV=<qv-mkfv> -DWORK=<dir>
if(NOT UEFIEXTRACT)
  message("SKIP: UEFIExtract (Debian package uefitool-cli) is not installed")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs UEFIExtract on <volume> (copied into WORK) and returns its report text.
function(extract_report volume out_var)
  get_filename_component(name ${volume} NAME)
  file(COPY ${volume} DESTINATION ${WORK})
  execute_process(COMMAND ${UEFIEXTRACT} ${name} all WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/${name}.report.txt)
    message(FATAL_ERROR "UEFIExtract failed on ${name} (${status}):\n${log}")
  endif()
  file(READ ${WORK}/${name}.report.txt report)
  # Every checksum it verified must be valid.
  file(GLOB_RECURSE infos ${WORK}/${name}.dump/*info.txt)
  foreach(info IN LISTS infos)
    file(STRINGS ${info} checks REGEX "[Cc]hecksum")
    foreach(check IN LISTS checks)
      if(NOT check MATCHES ", valid$")
        message(FATAL_ERROR "UEFIExtract on ${name}: ${check} (${info})")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${report}" PARENT_SCOPE)
endfunction()

function(expect report pattern what)
  if(NOT report MATCHES "${pattern}")
    message(FATAL_ERROR "UEFIExtract report lacks ${what}:\n${report}")
  endif()
endfunction()

function(expect_count report pattern count what)
  string(REGEX MATCHALL "${pattern}" found "${report}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "UEFIExtract report has ${n} ${what}, expected ${count}:\n${report}")
  endif()
endfunction()

# The sample volume: two FREEFORM files, four raw sections and two UI sections.
extract_report(${VOLUME} sample)
expect("${sample}" "Volume +\\| FFSv2" "an FFSv2 volume")
expect("${sample}" "File +\\| Freeform +\\|[^\n]*0A6A8929-E21C-4293-883B-425EB8013A2D" "board 14's file")
expect("${sample}" "File +\\| Freeform +\\|[^\n]*0A6A8928-E21B-4292-883B-425EB8013A2C" "board 15's file")
expect_count("${sample}" "Section +\\| Raw " 4 "raw sections")
expect_count("${sample}" "Section +\\| UI " 2 "UI sections")
expect("${sample}" "0A6A8929-E21C-4293-883B-425EB8013A2D \\| Board14UsbPorts\n( Section +\\| Raw[^\n]*\n)( Section +\\| UI[^\n]*\n)( Section +\\| Raw[^\n]*\n)( Section +\\| Raw[^\n]*\n)"
       "board 14's sections RAW, UI, RAW, RAW in order")

# FFS3 with a large file: 17 MiB of payload in one extended-size raw section.
string(REPEAT "Q" 1048576 mebibyte)
file(WRITE ${WORK}/big.bin "")
foreach(i RANGE 1 17)
  file(APPEND ${WORK}/big.bin "${mebibyte}")
endforeach()
execute_process(COMMAND ${MKFV} -o ${WORK}/large.fv --ffs3 --block-size 0x10000
                        --file 5B4D2E0F-8C1A-4E63-9F27-3D60B1A9C4E8 --raw ${WORK}/big.bin --ui Large
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv-mkfv failed: ${log}")
endif()
file(REMOVE ${WORK}/big.bin)
extract_report(${WORK}/large.fv large)
expect("${large}" "Volume +\\| FFSv3" "an FFSv3 volume")
expect("${large}" "File +\\| Freeform +\\| [0-9A-F]+ \\| 01100038 \\|[^\n]*5B4D2E0F-8C1A-4E63-9F27-3D60B1A9C4E8"
       "the 17 MiB file")
expect("${large}" "Section +\\| Raw +\\| [0-9A-F]+ \\| 01100008 " "the extended-size raw section")
expect("${large}" "Section +\\| UI " "the UI section after it")
file(REMOVE_RECURSE ${WORK}/large.fv.dump ${WORK}/large.fv)
message("UEFIExtract read the sample volume and an FFS3 large-file volume as written")
