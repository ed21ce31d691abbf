# Keeps the home that every test is given as it was laid out:
#   MODE=prepare    lays HOME_DIR out afresh (the home and its XDG folders,
#                   empty) and writes what it holds to SNAPSHOT;
#   MODE=check      fails, naming each entry, when HOME_DIR holds anything
#                   else now (an entry made, changed or removed);
#   MODE=self-test  prepares, writes a document into the home and removes a
#                   folder, and fails unless the check names both.
# cmake -DHOME_DIR=... -DSNAPSHOT=... -DMODE=... -P home_check.cmake
cmake_minimum_required(VERSION 3.20)

# Each entry of `dir` as one line: a folder, a link and its target, or a file
# and the hash of its content.
function(home_listing dir out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT entries)
  set(lines "")
  foreach(e IN LISTS entries)
    if(IS_SYMLINK "${dir}/${e}")
      file(READ_SYMLINK "${dir}/${e}" target)
      list(APPEND lines "link ${e} -> ${target}")
    elseif(IS_DIRECTORY "${dir}/${e}")
      list(APPEND lines "folder ${e}")
    else()
      file(SHA256 "${dir}/${e}" sum)
      list(APPEND lines "file ${e} ${sum}")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(prepare dir snapshot)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/.config" "${dir}/.cache" "${dir}/.local/share"
       "${dir}/.local/state")
  home_listing("${dir}" lines)
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE "${snapshot}" "${text}\n")
endfunction()

# The differences between the snapshot and the home now, one line each:
# "+ entry" for one made or changed, "- entry" for one removed or changed.
function(differences dir snapshot out)
  if(NOT EXISTS "${snapshot}")
    set(${out} "no snapshot ${snapshot}: run the HomeUntouched.Prepare test first" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${snapshot}" before)
  home_listing("${dir}" now)
  set(made ${now})
  set(gone ${before})
  if(before)
    list(REMOVE_ITEM made ${before})
  endif()
  if(now)
    list(REMOVE_ITEM gone ${now})
  endif()
  set(lines "")
  foreach(e IN LISTS made)
    list(APPEND lines "+ ${e}")
  endforeach()
  foreach(e IN LISTS gone)
    list(APPEND lines "- ${e}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

if(NOT HOME_DIR OR NOT SNAPSHOT)
  message(FATAL_ERROR "home_check.cmake needs HOME_DIR and SNAPSHOT")
endif()

if(MODE STREQUAL "prepare")
  prepare("${HOME_DIR}" "${SNAPSHOT}")
  message(STATUS "home for the tests laid out at ${HOME_DIR}")
elseif(MODE STREQUAL "check")
  differences("${HOME_DIR}" "${SNAPSHOT}" diff)
  if(diff)
    string(REPLACE ";" "\n  " text "${diff}")
    message(FATAL_ERROR
      "the tests changed the home they were given (${HOME_DIR}):\n  ${text}\n"
      "A test writes outside a throwaway folder of its own.")
  endif()
  message(STATUS "the home the tests were given is as it was laid out")
elseif(MODE STREQUAL "self-test")
  prepare("${HOME_DIR}" "${SNAPSHOT}")
  differences("${HOME_DIR}" "${SNAPSHOT}" diff)
  if(diff)
    message(FATAL_ERROR "a fresh home differs from its snapshot: ${diff}")
  endif()
  file(WRITE "${HOME_DIR}/.config/Quarn-rs/ui.json" "{}\n")
  file(REMOVE_RECURSE "${HOME_DIR}/.cache")
  differences("${HOME_DIR}" "${SNAPSHOT}" diff)
  file(REMOVE_RECURSE "${HOME_DIR}")
  file(REMOVE "${SNAPSHOT}")
  foreach(expected "+ folder .config/Quarn-rs" "+ file .config/Quarn-rs/ui.json "
                   "- folder .cache")
    string(FIND "${diff}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the check missed \"${expected}\"; it found: ${diff}")
    endif()
  endforeach()
  message(STATUS "the check names what was written and removed")
else()
  message(FATAL_ERROR "MODE is prepare, check or self-test, not \"${MODE}\"")
endif()
