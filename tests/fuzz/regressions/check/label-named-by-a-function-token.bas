@pi:
@rnd:
@inkey$:
PRINT 1
