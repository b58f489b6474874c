" Vim file type plugin: basforge text
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=#\ %s
compiler basforge
let b:undo_ftplugin = "setlocal commentstring< makeprg< errorformat<"
