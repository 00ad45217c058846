# Building MIPS guest programs into PS-X EXE files and discs (filled in with the tools).
