# Each layer gets an include root of its own that holds only its own folders (links into
# the source tree), so that a file can include only what its target links:
#   core          nothing of ours
#   shell         the interface shell/shell.h, on the core
#   ui            the built-in pages, on the shell interface
#   app           the program's logic, on the shell interface, ui and the core
#   shell_linux   toolkit-free Linux services, on the core
#   shell_gtk     the GTK backend, on the shell interface, the Linux services and the core
# The entries (app/main) and the tools link what they wire together.
# An include across any other seam fails with "No such file or directory".
set(SOLVANE_LAYER_ROOTS ${PROJECT_BINARY_DIR}/layers)

function(solvane_layer_root layer)
    set(root ${SOLVANE_LAYER_ROOTS}/${layer})
    foreach(path ${ARGN})
        get_filename_component(parent ${root}/${path} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(REMOVE ${root}/${path})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
    endforeach()
    add_library(solvane_layer_${layer} INTERFACE)
    target_include_directories(solvane_layer_${layer} INTERFACE ${root})
endfunction()
