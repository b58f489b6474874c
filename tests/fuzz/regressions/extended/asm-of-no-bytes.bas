1 REM
#!asm ; nothing but a comment
#!asm start:
10 PRINT
