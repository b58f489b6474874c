# An unknown escape warns and puts its byte into the line unchanged.
10 PRINT "\x"
20 REM \x is plain text here
