" Vim syntax file
" Language: ZX81 BASIC as basforge text (.bas)
" Coloured as basforge reads it: a keyword touching a letter is no keyword,
" digits after a letter belong to the name, REM text and strings take no
" keywords.  Of several matches at one place the last defined wins, so the
" keywords come after names and REM after the keywords.
if exists("b:current_syntax")
  finish
endif
syn case ignore

syn match basforgeName "\a\+\d*\$\="
syn match basforgeNumber "\%(\d\+\.\=\d*\|\.\d\+\)\%([eE][-+]\=\d*\)\="
syn match basforgeLabel "@[A-Za-z0-9_]\+"
syn match basforgeEscape "\\\%(x\x\x\|\"\|[ '.:]\{2}\|##\|,,\|\~\~\|@@\|;;\|!!\)"
syn match basforgeInverse "%."
syn region basforgeString start=+"+ end=+"\|$+ contains=basforgeEscape,basforgeInverse
syn match basforgeStatement "\%(\a\)\@<!\%(copy\|return\|clear\|unplot\|cls\|if\|randomize\|rand\|save\|run\|plot\|print\|poke\|next\|pause\|let\|list\|load\|input\|go sub\|gosub\|go to\|goto\|for\|dim\|continue\|cont\|scroll\|new\|fast\|slow\|stop\|llist\|lprint\|step\|to\|then\)\%(\a\)\@!"
syn match basforgeFunction "\%(\a\)\@<!\%(and\|or\|not\|chr\$\|str\$\|usr\|peek\|abs\|sgn\|sqr\|int\|exp\|ln\|atn\|acs\|asn\|tan\|cos\|sin\|len\|val\|code\|tab\|at\|pi\|inkey\$\|rnd\)\%(\a\)\@!"
syn match basforgeOperator "<>\|>=\|<=\|\*\*"
syn match basforgeHexEscape "\\x\x\x" contained
syn match basforgeRem "\%(\a\)\@<!rem\%(\a\)\@!.*$" contains=basforgeRemKeyword,basforgeHexEscape
syn match basforgeRemKeyword "\%(\a\)\@<!rem\%(\a\)\@!" contained
syn match basforgeLineNumber "^\s*\d\+"
syn match basforgeLabelDef "^\s*@[A-Za-z0-9_]\+:"
syn match basforgeComment "^#.*$"
syn match basforgeDirective "^#!.*$"

hi def link basforgeNumber Number
hi def link basforgeLabel Identifier
hi def link basforgeEscape SpecialChar
hi def link basforgeHexEscape SpecialChar
hi def link basforgeInverse SpecialChar
hi def link basforgeString String
hi def link basforgeStatement Statement
hi def link basforgeFunction Function
hi def link basforgeOperator Operator
hi def link basforgeRem Comment
hi def link basforgeRemKeyword Statement
hi def link basforgeLineNumber LineNr
hi def link basforgeLabelDef Label
hi def link basforgeComment Comment
hi def link basforgeDirective PreProc

let b:current_syntax = "basforge"
