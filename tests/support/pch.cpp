// Carrier of the precompiled headers shared by every test program.
