1 REM
#!asm  BOGUS

#!asm  NOP
PRINT
