" Vim compiler file
" Compiler: basforge-check, the ZX81 BASIC checker
" Its columns count characters, which Vim's %v reads as they are (%c would
" take them for bytes and miss on a line of UTF-8 graphics).
if exists("current_compiler")
  finish
endif
let current_compiler = "basforge"
if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif
CompilerSet makeprg=basforge-check\ %:S
CompilerSet errorformat=%f:%l:%v:\ %t%*[a-z]:\ %m
