# Fails when a core folder includes from app/ or a wxWidgets header: the core must build and be tested without
# either front end, and the Windows build adds its platform files beside it without pulling the wizard in.
# Run at configure time and, as the target qk950_core_includes, at every build:
#   cmake -DQK_SOURCE_DIR=<source dir> -P cmake/CheckCoreIncludes.cmake
set(qk_core_folders device ymodem settings platform session sim)
set(qk_offences "")
foreach(folder ${qk_core_folders})
  file(GLOB_RECURSE qk_sources "${QK_SOURCE_DIR}/${folder}/*.h" "${QK_SOURCE_DIR}/${folder}/*.hpp"
       "${QK_SOURCE_DIR}/${folder}/*.cpp" "${QK_SOURCE_DIR}/${folder}/*.c")
  foreach(source ${qk_sources})
    file(STRINGS "${source}" qk_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](app|wx)/")
    if(qk_lines)
      file(RELATIVE_PATH qk_relative "${QK_SOURCE_DIR}" "${source}")
      foreach(line ${qk_lines})
        string(STRIP "${line}" line)
        string(APPEND qk_offences "\n  ${qk_relative}: ${line}")
      endforeach()
    endif()
  endforeach()
endforeach()
if(qk_offences)
  list(JOIN qk_core_folders ", " qk_folder_list)
  message(FATAL_ERROR "The core (${qk_folder_list}) includes from app/ or wxWidgets:${qk_offences}\n"
                      "Move what it needs into session/ or its own folder.")
endif()
