# Block graphics and inverse video: a framed title, the grey patterns and a
# bar chart drawn with full blocks.
10 REM FRAMED TITLE AND BARS
20 PRINT "\ .\..\..\..\..\..\..\..\..\..\..\. "
30 PRINT "\ :%B%A%S%F%O%R%G%E% % \: "
40 PRINT "\ '\''\''\''\''\''\''\''\''\''\''\' "
50 PRINT
60 PRINT "GREYS \##\,,\~~ INVERSE \@@\;;\!!"
70 PRINT "QUARTERS \' \ '\. \ .\.'\'. HALVES \::\: \ :\..\''"
80 PRINT "SAY \"HELLO\" %"%I%N%V%E%R%S%E%""
90 FOR I=1 TO 8
100 PRINT I;" ";
110 FOR J=1 TO I
120 PRINT "\::";
130 NEXT J
140 PRINT
150 NEXT I
