# Installs the page's npm packages when the tree has none yet (a fresh clone where the install
# script has not run). Run as: cmake -DNPM=<npm> -DPAGE_DIR=<web folder> -P install_packages.cmake
if(NOT NPM OR NOT PAGE_DIR)
  message(FATAL_ERROR "install_packages.cmake needs NPM and PAGE_DIR")
endif()
if(EXISTS "${PAGE_DIR}/node_modules/.bin/vite")
  return()
endif()
message(STATUS "Installing the page's npm packages (npm ci)")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund
  WORKING_DIRECTORY "${PAGE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${PAGE_DIR} (${result})")
endif()
