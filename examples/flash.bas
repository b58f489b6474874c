#!autorun 1000
#!sysvar E_PPC 0x2396
#!sysvar DF_CC 0x45ED
#!sysvar DEST 0x42E5
#!sysvar CH_ADD 0x42EE
#!sysvar X_PTR 0xC0E4
#!sysvar S_TOP 0x0410
#!sysvar FLAGX 0x02
#!sysvar STRLEN 0xE673
#!sysvar T_ADDR 0x0C4B
#!sysvar FRAMES 0xEB89
#!sysvar S_POSN 0x011B
#!sysvar MEMBOT 81 00 00 00 00 00 8E 58 00 00 84 A0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
1 REM
#!asm ; 20 bytes at 16514 (0x4082)
#!asm         LD HL,(0x400C)
#!asm         LD C,0x18
#!asm L4087:  INC HL
#!asm         LD A,(HL)
#!asm         CP 0x76
#!asm         JR Z,L4092
#!asm         XOR 0x80
#!asm         LD (HL),A
#!asm         JR L4087
#!asm L4092:  DEC C
#!asm         JR NZ,L4087
#!asm         RET
10 REM FLASH: THE SCREEN FLASHES FIVE TIMES
1000 FOR K=1 TO 10
1010 RAND USR 16514
1020 FOR J=1 TO 20
1030 NEXT J
1040 LET N=N+1
1050 NEXT K
1060 STOP
9000 REM PUT THE CODE IN LINE 1
9010 LET A$="2A0C400E18237EFE762805EE807718F50D20F2C9"
9020 FOR I=0 TO 19
9030 POKE 16514+I,16*(CODE A$(2*I+1)-28)+CODE A$(2*I+2)-28
9040 NEXT I
9050 CLS
9060 PRINT AT 3,6;"\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' "
9070 PRINT AT 5,6;"%F%L%A%S%H  %F%O%R  %Z%X%8%1"
9080 PRINT AT 7,6;"\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:."
9090 PRINT AT 12,5;"WATCH THE SCREEN FLASH"
9100 PRINT AT 20,0;"(C) 1982 BASFORGE SOFTWARE"
9110 LET N=0
#!display
#!row |                                |
#!row |                                |
#!row |                                |
#!row |      \' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\' \ '\'        |
#!row |                                |
#!row |      %F%L%A%S%H  %F%O%R  %Z%X%8%1          |
#!row |                                |
#!row |      \.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.\.:\:.      |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |     WATCH THE SCREEN FLASH     |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |                                |
#!row |(C) 1982 BASFORGE SOFTWARE      |
#!row |                                |
#!row |                                |
#!row |0/9110                          |
#!var A$ |2A0C400E18237EFE762805EE807718F50D20F2C9|
#!var FOR I 20 TO 19 STEP 1 LINE 9021
#!var N 0
#!tail
