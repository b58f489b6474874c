# the image holds 25 bytes of variables (not kept in this text)
10 REM TYPED ON A ZX81
20 FOR I=1 TO 5
30 PRINT "%S%Q%U%A%R%E ";I;" IS ";I*I;" \.:\:."
40 NEXT I
50 LET A$="DONE"
60 PRINT A$
