" Opens each file through Vim's (or Neovim's) real file-type detection,
" with the kit on the runtime path as the README says to put it, and
" checks the type it gets: basforge for the kit's files, not for others.
" Run: vim -u NONE -N -es --cmd 'set rtp^=KIT' -S detect_test.vim FOLDER
"      nvim --headless -u NONE -i NONE --cmd 'set rtp^=KIT' -S detect_test.vim FOLDER
filetype on
let s:folder = argv(0)
let s:expected = {'marked.bas': 'basforge', 'plain.zx81': 'basforge', 'freebasic.bas': ''}
let s:failed = 0
for [s:name, s:type] in items(s:expected)
  execute 'edit ' . fnameescape(s:folder . '/' . s:name)
  if (s:type ==# '' && &filetype ==# 'basforge') || (s:type !=# '' && &filetype !=# s:type)
    echo s:name . ': file type ' . &filetype . ', expected ' . (s:type ==# '' ? 'not basforge' : s:type)
    let s:failed = 1
  endif
  bwipeout!
endfor
if s:failed
  cquit
endif
qall!
