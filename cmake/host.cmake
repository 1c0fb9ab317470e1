# Host builds of the portable firmware sources and of everything around them.

set(LOADER_HOST_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations)

# Unit tests and the fuzzer run the firmware's C++ with these.
set(LOADER_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

function(loader_warnings target)
  target_compile_options(${target} PRIVATE ${LOADER_HOST_WARNINGS})
endfunction()

function(loader_sanitize target)
  target_compile_options(${target} PRIVATE ${LOADER_SANITIZERS})
  target_link_options(${target} PRIVATE ${LOADER_SANITIZERS})
endfunction()

# Adds every immediate subdirectory of the current one that has a CMakeLists.txt, so that
# test areas can be added without editing a shared list.
macro(add_subdirectories_with_lists)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
