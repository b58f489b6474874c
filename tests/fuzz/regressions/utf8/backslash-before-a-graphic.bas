10 PRINT "\▘"
