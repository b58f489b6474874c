" basforge text: .bas files (ZX81 BASIC for basforge).
autocmd BufRead,BufNewFile *.bas setfiletype basforge
