;;; basforge-mode.el --- ZX81 BASIC as basforge text -*- lexical-binding: t -*-

;; Author: the basforge developers
;; Keywords: languages
;; Package-Requires: ((emacs "27.1"))

;;; Commentary:

;; Colours ZX81 BASIC as basforge reads it, by the rules of the kit's Vim
;; syntax file: a keyword touching a letter is no keyword (PRINTX is a
;; name), digits after a letter belong to the name, REM text and strings
;; take no keywords.  Opens .zx81 files, and .bas files whose first line is
;; a basforge comment ("# ..." or "#!..."), which no other BASIC begins
;; with.  Registers basforge-lsp with eglot, and basforge-check's messages
;; with M-x compile.
;;
;;   (add-to-list 'load-path "~/.emacs.d/basforge")
;;   (require 'basforge-mode)
;;   (add-hook 'basforge-mode-hook #'eglot-ensure)

;;; Code:

(require 'compile)

(defgroup basforge nil
  "ZX81 BASIC as basforge text."
  :group 'languages)

(defface basforge-line-number '((t :inherit font-lock-constant-face)) "Line numbers.")
(defface basforge-label-def '((t :inherit font-lock-function-name-face)) "A label's definition, @name:.")
(defface basforge-label '((t :inherit font-lock-variable-name-face)) "A label used, @name.")
(defface basforge-comment '((t :inherit font-lock-comment-face)) "Comment lines.")
(defface basforge-directive '((t :inherit font-lock-preprocessor-face)) "#! directives.")
(defface basforge-rem '((t :inherit font-lock-comment-face)) "REM text.")
(defface basforge-rem-keyword '((t :inherit font-lock-keyword-face)) "The REM keyword.")
(defface basforge-statement '((t :inherit font-lock-keyword-face)) "Statement keywords, THEN, TO, STEP.")
(defface basforge-function '((t :inherit font-lock-builtin-face)) "Functions and AND, OR, NOT.")
(defface basforge-operator '((t :inherit font-lock-builtin-face)) "<>, >=, <= and **.")
(defface basforge-string '((t :inherit font-lock-string-face)) "Strings.")
(defface basforge-escape '((t :inherit font-lock-escape-face)) "Escapes for ZX81 characters.")
(defface basforge-hex-escape '((t :inherit font-lock-escape-face)) "\\xHH in REM text.")
(defface basforge-inverse '((t :inherit font-lock-escape-face)) "%c, an inverse character.")
(defface basforge-number '((t :inherit font-lock-constant-face)) "Numbers.")
(defface basforge-name '((t :inherit font-lock-variable-name-face)) "Names of variables.")

(defconst basforge--statements
  '("copy" "return" "clear" "unplot" "cls" "if" "randomize" "rand" "save" "run" "plot" "print"
    "poke" "next" "pause" "let" "list" "load" "input" "go sub" "gosub" "go to" "goto" "for" "dim"
    "continue" "cont" "scroll" "new" "fast" "slow" "stop" "llist" "lprint" "step" "to" "then")
  "Statement keywords, in the order the converter tries them.")

(defconst basforge--functions
  '("and" "or" "not" "chr$" "str$" "usr" "peek" "abs" "sgn" "sqr" "int" "exp" "ln" "atn" "acs"
    "asn" "tan" "cos" "sin" "len" "val" "code" "tab" "at" "pi" "inkey$" "rnd")
  "Function keywords.")

(defconst basforge--escape
  "\\\\\\(?:x[[:xdigit:]][[:xdigit:]]\\|\"\\|[ '.:]\\{2\\}\\|##\\|,,\\|~~\\|@@\\|;;\\|!!\\)"
  "An escape for a ZX81 character.")

(defun basforge--keyword-at (words)
  "The length of the one of WORDS at point that touches no letter, or nil."
  (and (or (bobp) (not (string-match-p "[[:alpha:]]" (string (char-before)))))
       (let ((case-fold-search t) (found nil))
         (dolist (w words found)
           (when (and (not found) (looking-at (regexp-quote w))
                      (let ((after (char-after (+ (point) (length w)))))
                        (not (and after (string-match-p "[[:alpha:]]" (string after))))))
             (setq found (length w)))))))

(defun basforge--token ()
  "The face and end of the token at point, as the Vim rules read it."
  (let ((case-fold-search t) (bol (bolp)))
    (cond
     ((and bol (looking-at "#!.*$")) (list 'basforge-directive (match-end 0)))
     ((and bol (looking-at "#.*$")) (list 'basforge-comment (match-end 0)))
     ((and bol (looking-at "[ \t]*@[A-Za-z0-9_]+:")) (list 'basforge-label-def (match-end 0)))
     ((and bol (looking-at "[ \t]*[0-9]+")) (list 'basforge-line-number (match-end 0)))
     ((and (basforge--keyword-at '("rem")) (looking-at "rem.*$")) (list 'rem (match-end 0)))
     ((looking-at "<>\\|>=\\|<=\\|\\*\\*") (list 'basforge-operator (match-end 0)))
     ((let ((n (basforge--keyword-at basforge--functions))) (and n (list 'basforge-function (+ (point) n)))))
     ((let ((n (basforge--keyword-at basforge--statements))) (and n (list 'basforge-statement (+ (point) n)))))
     ((looking-at "\"") (list 'string (save-excursion
                                        (forward-char)
                                        (while (and (not (eolp)) (not (looking-at "\"")))
                                          (if (looking-at (concat basforge--escape "\\|%.")) (goto-char (match-end 0)) (forward-char)))
                                        (if (eolp) (point) (1+ (point))))))
     ((looking-at "%.") (list 'basforge-inverse (match-end 0)))
     ((looking-at basforge--escape) (list 'basforge-escape (match-end 0)))
     ((looking-at "@[A-Za-z0-9_]+") (list 'basforge-label (match-end 0)))
     ((looking-at "\\(?:[0-9]+\\.?[0-9]*\\|\\.[0-9]+\\)\\(?:[eE][-+]?[0-9]*\\)?") (list 'basforge-number (match-end 0)))
     ((looking-at "[[:alpha:]]+[0-9]*\\$?") (list 'basforge-name (match-end 0))))))

(defun basforge--colour-inside (from to face inner)
  "Colour FROM..TO with FACE, and the INNER regexp's matches in it as escapes."
  (put-text-property from to 'face face)
  (save-excursion
    (goto-char from)
    (while (re-search-forward inner to t)
      (put-text-property (match-beginning 0) (match-end 0) 'face
                         (if (eq (char-after (match-beginning 0)) ?%) 'basforge-inverse 'basforge-escape)))))

(defun basforge--fontify (limit)
  "Colour the text from point to LIMIT a token at a time, as Vim does."
  (while (< (point) limit)
    (let ((token (basforge--token)))
      (if (not token)
          (forward-char)
        (let ((from (point)) (face (car token)) (to (min (cadr token) (line-end-position))))
          (when (= to from) (setq to (1+ from)))
          (pcase face
            ('rem (put-text-property from (+ from 3) 'face 'basforge-rem-keyword)
                  (put-text-property (+ from 3) to 'face 'basforge-rem)
                  (save-excursion
                    (goto-char (+ from 3))
                    (while (re-search-forward "\\\\x[[:xdigit:]][[:xdigit:]]" to t)
                      (put-text-property (match-beginning 0) (match-end 0) 'face 'basforge-hex-escape))))
            ('string (basforge--colour-inside from to 'basforge-string (concat basforge--escape "\\|%.")))
            (_ (put-text-property from to 'face face)))
          (goto-char (max to (1+ from)))))))
  nil)

(defvar basforge-mode-syntax-table
  (let ((table (make-syntax-table)))
    ;; Strings and comments are coloured by the rules above, not by syntax.
    (modify-syntax-entry ?\" "." table)
    (modify-syntax-entry ?# "." table)
    (modify-syntax-entry ?$ "_" table)
    table)
  "Syntax table of `basforge-mode'.")

;;;###autoload
(define-derived-mode basforge-mode prog-mode "basforge"
  "Major mode for ZX81 BASIC written as basforge text."
  (setq-local comment-start "# ")
  (setq-local comment-start-skip "^#+ *")
  (setq-local font-lock-defaults '(((basforge--fontify)) t t))
  ;; basforge-check counts characters, not screen columns (a block graphic
  ;; may be drawn two columns wide).
  (setq-local compilation-error-screen-columns nil)
  (setq-local compile-command (concat "basforge-check " (shell-quote-argument (or (buffer-file-name) "")))))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.zx81\\'" . basforge-mode))
;;;###autoload
(add-to-list 'magic-mode-alist
             (cons (lambda () (and buffer-file-name (string-match-p "\\.bas\\'" buffer-file-name)
                                   (looking-at "#\\(?:[ !]\\|$\\)")))
                   'basforge-mode))

;; basforge-check's messages: FILE:LINE:COLUMN: error|warning|note: TEXT,
;; the column in characters from 1, as Emacs counts them.
(add-to-list 'compilation-error-regexp-alist-alist
             '(basforge-check "^\\([^:\n]+\\):\\([0-9]+\\):\\([0-9]+\\): \\(?:\\(error\\)\\|\\(warning\\)\\|\\(note\\)\\): "
                              1 2 3 (5 . 6)))
(add-to-list 'compilation-error-regexp-alist 'basforge-check)

(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(basforge-mode "basforge-lsp")))

(provide 'basforge-mode)

;;; basforge-mode.el ends here
