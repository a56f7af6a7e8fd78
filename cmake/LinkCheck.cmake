# morvellan_link_check(LIB [ALLOWED...]): a program that takes in every object of LIB and links
# it against ALLOWED only (and the system), so that a symbol LIB needs from a room it must not
# use leaves the program unlinked and the build red.
function(morvellan_link_check lib)
  set(name link_check_${lib})
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" ${ARGN})
endfunction()
