# Control bytes in program text: each goes into the image as the ZX81 code
# of its value (a quote, a block graphic), or vanishes (0x01); the tab is dropped.
10 PRINT "AB"
20 PRINT ""
30 REM 
40 PRINT	1
