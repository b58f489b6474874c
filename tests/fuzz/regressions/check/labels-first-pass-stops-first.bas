# Labels mode: the lines number themselves.
@start: PRINT "HI"
 GOTO @missing
@start: PRINT "AGAIN"
 GOTO 100
 FOR NAME=1 TO 2
