" The Vim syntax file in Vim itself: every case's position must be in its
" syntax group.  Run with the editor kit first in 'runtimepath':
"   vim -u NONE -N -es --cmd 'set rtp^=editors/vim' -S vim_test.vim CASES
" Exits 0 when every case holds, 1 otherwise; the failures go to stdout.
let s:cases = json_decode(join(readfile(argv(0)), "\n"))
filetype on
syntax on
enew
call setline(1, map(copy(s:cases), 'v:val.text'))
set filetype=basforge
syntax sync fromstart
let s:failures = 0
let s:line = 0
for s:c in s:cases
  let s:line += 1
  " The case's column counts characters from 0; Vim's count bytes from 1.
  let s:group = synIDattr(synID(s:line, byteidx(s:c.text, s:c.column) + 1, 1), 'name')
  if s:group !=# s:c.vim
    call writefile([json_encode(s:c.text) . ' at ' . s:c.column . ' (' . s:c.at . '): ' . s:group . ', expected ' . s:c.vim], '/dev/stdout', 'a')
    let s:failures += 1
  endif
endfor
call writefile([(len(s:cases) - s:failures) . ' of ' . len(s:cases) . ' cases as expected'], '/dev/stdout', 'a')
execute s:failures ? 'cquit' : 'qall!'
