# Lines the ZX81 refuses when they are typed, each marked where its ROM puts
# the inverse S; the lines basforge writes as they are.
10 PRNT "HELLO"
50 A=5
60 LET A=1+
70 NEXT
80 GOSUB
90 INPUT "NAME";N$
100 PRINT (1
110 PRINT AT 1;"X"
120 FOR I=1
130 PRINT "A" "B"
140 PRINT 1+"A";2
150 IF "A" THEN STOP
160 IF A THEN 10
170 LET A$=1
180 DIM A$5,10)
190 PRINT 1 1E38
# and lines it takes, though some look wrong
200 IF A THEN
210 SAVE "PROG" 1
220 PRINT .
230 PRINT "\"";SIN X
240 PRINT A$( TO )
