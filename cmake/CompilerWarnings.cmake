# Warnings for the project's own targets; call talentreg_warnings(target) on each.
function(talentreg_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /utf-8)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                                 -Wnon-virtual-dtor -Wcast-align -Wformat=2)
    endif()
endfunction()
