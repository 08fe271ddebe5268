"""Reading what the compiler and a run left: ELF symbols and code, DWARF lines and types, frame
sizes, names, and valgrind's DHAT output. Nothing here decides what reaches the heap."""
