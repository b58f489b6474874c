# a basforge program
10 PRINT "HI"
