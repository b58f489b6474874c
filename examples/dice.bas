# Dice race, written for labels mode: convert with  basforge -l dice.bas
# The converter numbers the lines; @name: names a line, @name stands for it.
REM DICE RACE
LET P=0
LET C=0
@turn:
GOSUB @roll
LET P=P+R
GOSUB @roll
LET C=C+R
PRINT "YOU ";P;"  ME ";C
IF P>=30 THEN GOTO @youwin
IF C>=30 THEN GOTO @iwin
GOTO @turn

@roll:
LET R=INT (RND*6)+1
RETURN

@youwin: PRINT "YOU WIN"
STOP
@iwin: PRINT "I WIN"
STOP
