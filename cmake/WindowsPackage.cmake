# The Windows program as a zip (cpack -G ZIP, run by scripts/build-windows):
# one folder to run it in, with the program, the two files it reads, the
# font's licence, a README, and every DLL it loads that Windows does not
# provide itself.
install(TARGETS tilebench RUNTIME DESTINATION .)
install(FILES assets/image_3x3.bmp assets/frzquadn.ttf assets/frzquadn.ttf.LICENSE packaging/windows/README.txt
        DESTINATION .)
# The libraries' terms, gathered by scripts/build-windows.
install(DIRECTORY ${CMAKE_BINARY_DIR}/licenses/ DESTINATION licenses OPTIONAL)

# The libraries' DLLs lie in the bin folder of their prefix (the root given
# with CMAKE_FIND_ROOT_PATH); the C++, GCC and thread runtimes beside the
# compiler's own libraries.
set(TILEBENCH_DLL_DIRECTORIES)
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND TILEBENCH_DLL_DIRECTORIES ${root}/bin)
endforeach()
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${runtime} is")
  endif()
  get_filename_component(runtime_directory "${runtime_path}" DIRECTORY)
  list(APPEND TILEBENCH_DLL_DIRECTORIES ${runtime_directory})
endforeach()
list(REMOVE_DUPLICATES TILEBENCH_DLL_DIRECTORIES)
if(NOT CMAKE_OBJDUMP)
  message(FATAL_ERROR "no objdump for ${CMAKE_SYSTEM_NAME} programs (CMAKE_OBJDUMP)")
endif()

install(CODE "
  set(tilebench_program [[$<TARGET_FILE:tilebench>]])
  set(tilebench_dll_directories [[${TILEBENCH_DLL_DIRECTORIES}]])
  set(tilebench_objdump [[${CMAKE_OBJDUMP}]])
  set(tilebench_strip [[${CMAKE_STRIP}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/InstallWindowsDlls.cmake]])
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tilebench-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
