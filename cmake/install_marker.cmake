# Run by `cmake --install` once everything else is in place (see install.cmake): writes the
# program folder's marker, which names the release and its update target and lists what this
# install put in the folder, every file installed there and the folders on the way to it. An
# update takes exactly those as the program's: anything else in the folder stops it, since it may
# be the user's. Set before it runs: QUELLORA_PROGRAM_DIR, QUELLORA_APP_VERSION,
# QUELLORA_UPDATE_TARGET.
# The record of installed files names them without DESTDIR; they are looked at under it.
if(IS_ABSOLUTE "${QUELLORA_PROGRAM_DIR}")
  set(installed_program "${QUELLORA_PROGRAM_DIR}")
else()
  set(installed_program "${CMAKE_INSTALL_PREFIX}/${QUELLORA_PROGRAM_DIR}")
endif()
cmake_path(NORMAL_PATH installed_program)
set(program "$ENV{DESTDIR}${installed_program}")
set(marker_name quellora-install.json)

set(paths)
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  cmake_path(NORMAL_PATH installed)
  cmake_path(IS_PREFIX installed_program "${installed}" below)
  if(NOT below OR installed STREQUAL installed_program)
    continue()
  endif()
  file(RELATIVE_PATH relative "${installed_program}" "${installed}")
  if(relative STREQUAL marker_name)
    continue()
  endif()
  # The entry and every folder on its way, "a/b/c", "a/b", "a".
  while(NOT relative STREQUAL "")
    list(APPEND paths "${relative}")
    cmake_path(GET relative PARENT_PATH relative)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES paths)
list(SORT paths)

set(entries)
foreach(path IN LISTS paths)
  if(IS_SYMLINK "${program}/${path}")
    set(type link)
  elseif(IS_DIRECTORY "${program}/${path}")
    set(type folder)
  else()
    set(type file)
  endif()
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  list(APPEND entries "  {\"path\": \"${quoted}\", \"type\": \"${type}\"}")
endforeach()
list(JOIN entries ",\n" entries)

set(marker "${program}/${marker_name}")
message(STATUS "Installing: ${marker}")
file(WRITE "${marker}" "{\"version\": \"${QUELLORA_APP_VERSION}\", "
  "\"target\": \"${QUELLORA_UPDATE_TARGET}\",\n \"entries\": [\n${entries}\n]}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed_program}/${marker_name}")
