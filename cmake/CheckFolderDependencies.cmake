# Fails when a folder includes from a folder it may not depend on. The layers: the core must build and be tested
# without either front end, and each layer only on the ones beneath it, so a change low down never has to know
# what sits above it. No core folder includes a wxWidgets header.
# Run at configure time and, as the target qk950_folder_dependencies, at every build:
#   cmake -DQK_SOURCE_DIR=<source dir> -P cmake/CheckFolderDependencies.cmake
# Each folder may include from itself and from the folders listed for it.
set(qk_allowed_platform "")
set(qk_allowed_session "")
set(qk_allowed_device platform session)
set(qk_allowed_ymodem platform session)
set(qk_allowed_settings platform session device)
set(qk_allowed_sim platform session device ymodem settings)
set(qk_folders platform session device ymodem settings sim)

set(qk_offences "")
foreach(folder ${qk_folders})
  file(GLOB_RECURSE qk_sources "${QK_SOURCE_DIR}/${folder}/*.h" "${QK_SOURCE_DIR}/${folder}/*.hpp"
       "${QK_SOURCE_DIR}/${folder}/*.cpp" "${QK_SOURCE_DIR}/${folder}/*.c")
  foreach(source ${qk_sources})
    file(STRINGS "${source}" qk_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][A-Za-z0-9_]+/")
    foreach(line ${qk_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([A-Za-z0-9_]+)/.*" "\\1\\2" qk_target "${line}")
      string(SUBSTRING "${qk_target}" 0 1 qk_quote)
      string(SUBSTRING "${qk_target}" 1 -1 qk_target)
      set(qk_bad OFF)
      if(qk_target STREQUAL "wx")
        set(qk_bad ON)
      elseif(qk_quote STREQUAL "\"" AND NOT qk_target STREQUAL folder)
        # Quoted includes name our own folders; system headers with a folder (<sys/stat.h>) come in angles.
        list(FIND qk_allowed_${folder} "${qk_target}" qk_index)
        if(qk_index EQUAL -1)
          set(qk_bad ON)
        endif()
      endif()
      if(qk_bad)
        file(RELATIVE_PATH qk_relative "${QK_SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        string(APPEND qk_offences "\n  ${qk_relative}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(qk_offences)
  set(qk_table "")
  foreach(folder ${qk_folders})
    list(JOIN qk_allowed_${folder} ", " qk_list)
    if(NOT qk_list)
      set(qk_list "nothing of ours")
    endif()
    string(APPEND qk_table "\n  ${folder}: ${qk_list}")
  endforeach()
  message(FATAL_ERROR "A folder includes from one it may not depend on:${qk_offences}\n"
                      "Allowed (app/ may use everything; no wxWidgets outside app/):${qk_table}\n"
                      "Move what is needed down into a folder both may use.")
endif()
