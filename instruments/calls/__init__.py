"""Following calls from a routine, through direct calls, vtables and libraries, to the functions
that reach the heap, and the routes there."""
