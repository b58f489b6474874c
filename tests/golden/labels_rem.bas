# labels mode with REM: the REM text is not tokenized
@start: REM PRINT IS TEXT HERE
PRINT "AGAIN"
GOTO @start
