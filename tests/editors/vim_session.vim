" Vim or Neovim, set up by the README's blocks, on graphics.bas (two
" problems after UTF-8 graphics): the file type, :make's problems at the
" characters basforge-check names, and in Neovim the server's problems at
" the same places.  Exits 0 when all hold, 1 otherwise, saying why.
let s:failures = []
function! s:Check(ok, what) abort
  if !a:ok
    call add(s:failures, a:what)
  endif
endfunction
" What stands from the cursor to the end of its line.
function! s:FromCursor() abort
  return strpart(getline('.'), col('.') - 1)
endfunction

call s:Check(&filetype ==# 'basforge', 'file type ' . &filetype . ', expected basforge')
call s:Check(&makeprg =~# '^basforge-check', 'makeprg is ' . &makeprg)

silent make
let s:list = getqflist()
call s:Check(len(s:list) == 2, ':make found ' . len(s:list) . ' problems, expected 2')
if len(s:list) == 2
  silent cc 1
  " (column 18 is the line's end: the cursor stands on its last character)
  call s:Check(line('.') == 2 && s:FromCursor() ==# '(', ':make: the first problem at ' . line('.') . ':' . col('.') . ' "' . s:FromCursor() . '", expected the ( ending line 2')
  call s:Check(s:list[0].type ==# 'e', ':make: the first problem is of type "' . s:list[0].type . '"')
  silent cc 2
  call s:Check(line('.') == 3 && s:FromCursor() ==# 'Z', ':make: the second problem at ' . line('.') . ':' . col('.') . ' "' . s:FromCursor() . '", expected the last Z of line 3')
endif

if has('nvim')
  " The server's problems, as the client has them (0-based byte columns).
  call luaeval('vim.wait(20000, function() return #vim.diagnostic.get(0) >= 2 end, 50)')
  let s:diagnostics = luaeval('vim.tbl_map(function(d) return {d.lnum, d.col, d.severity} end, vim.diagnostic.get(0))')
  call sort(s:diagnostics)
  call s:Check(len(s:diagnostics) == 2, 'the server gave ' . len(s:diagnostics) . ' problems, expected 2')
  if len(s:diagnostics) == 2
    call s:Check(strpart(getline(3), s:diagnostics[1][1]) ==# 'Z' && s:diagnostics[1][0] == 2, 'the server''s second problem at ' . string(s:diagnostics[1]))
    call s:Check(s:diagnostics[1][2] == 1, 'the server''s second problem is of severity ' . s:diagnostics[1][2] . ', expected an error')
  endif
endif

if empty(s:failures)
  qall!
endif
for s:f in s:failures
  call writefile([s:f], '/dev/stdout', 'a')
endfor
cquit
