" basforge text: .zx81 files, and .bas files that start with a basforge
" comment line ("# ..." or "#!..."), which no other BASIC begins with.
" Vim's own rule for .bas (basic, freebasic, vb) has run by the time this
" one does, so the file type is set outright here, not with setfiletype.
autocmd BufRead,BufNewFile *.zx81 set filetype=basforge
autocmd BufRead,BufNewFile *.bas if getline(1) =~# '^#\%([ !]\|$\)' | set filetype=basforge | endif
