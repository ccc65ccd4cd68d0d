# Install-time part of WindowsPackage.cmake: copies every DLL that the
# program imports, directly or through another DLL, as objdump reads the
# import tables, and strips them when the program is installed stripped.
#
# Windows matches DLL names whatever their case (SDL.dll is imported as
# SDL.dll, sfml-window-2.dll as sfml-window-2.dll, but nothing promises it),
# the build machine's file system does not; file(GET_RUNTIME_DEPENDENCIES)
# looks for lower-cased names and so misses SDL.dll. Hence this walk.
#
# A DLL found in none of the folders must be one of Windows' own: any other
# would be missing on the user's machine, so it stops the install.
set(windows_dlls advapi32 gdi32 kernel32 msvcrt opengl32 user32 winmm)

function(find_dll name result)
  string(TOLOWER "${name}" wanted)
  foreach(directory IN LISTS tilebench_dll_directories)
    file(GLOB candidates LIST_DIRECTORIES false "${directory}/*.dll")
    foreach(candidate IN LISTS candidates)
      get_filename_component(candidate_name "${candidate}" NAME)
      string(TOLOWER "${candidate_name}" candidate_name)
      if(candidate_name STREQUAL wanted)
        set(${result} "${candidate}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

set(pending "${tilebench_program}")
set(seen)
set(shipped)
set(from_windows)
while(pending)
  list(POP_FRONT pending file)
  execute_process(COMMAND ${tilebench_objdump} -p "${file}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" key)
    list(FIND seen "${key}" index)
    if(NOT index EQUAL -1)
      continue()
    endif()
    list(APPEND seen "${key}")
    find_dll("${dll}" path)
    if(path)
      list(APPEND shipped "${path}")
      list(APPEND pending "${path}")
      continue()
    endif()
    string(REGEX REPLACE "\\.dll$" "" base "${key}")
    list(FIND windows_dlls "${base}" index)
    if(index EQUAL -1)
      message(FATAL_ERROR "${dll}, which ${file} imports, is neither in ${tilebench_dll_directories} "
                          "nor one of Windows' own DLLs")
    endif()
    list(APPEND from_windows "${dll}")
  endforeach()
endwhile()
list(JOIN from_windows ", " from_windows)
message(STATUS "DLLs that Windows provides: ${from_windows}")

foreach(dll IN LISTS shipped)
  file(INSTALL "${dll}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
  if(CMAKE_INSTALL_DO_STRIP)
    get_filename_component(name "${dll}" NAME)
    execute_process(COMMAND ${tilebench_strip} --strip-unneeded "${CMAKE_INSTALL_PREFIX}/${name}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
