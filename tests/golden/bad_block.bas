10 PRINT "\::\ x"
