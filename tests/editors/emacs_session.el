;;; emacs_session.el --- Emacs, set up by the README's blocks, on the kit -*- lexical-binding: t -*-
;; Run in batch mode after the README's init.el:
;;   emacs --batch -l init.el -l emacs_session.el CASES DETECT-FOLDER
;; in a folder holding graphics.bas (two problems after UTF-8 graphics).
;; Checks the file detection, the colours of every case, eglot's problems
;; from basforge-lsp and M-x compile's messages at their characters; exits
;; 0 when all hold, 1 otherwise, saying why.

(require 'json)
(require 'flymake)
(defvar failures nil)
(defun check (ok what) (unless ok (push what failures)))
(defun wait-for (test seconds)
  "Wait until TEST holds, or SECONDS have passed; TEST's value."
  (let ((until (+ (float-time) seconds)) value)
    (while (and (not (setq value (funcall test))) (< (float-time) until))
      (accept-process-output nil 0.05))
    value))

(let* ((cases-file (pop command-line-args-left))
       (detect (pop command-line-args-left))
       (cases (let ((json-array-type 'list) (json-object-type 'alist)) (json-read-file cases-file))))
  (setq command-line-args-left nil)

  ;; Detection: the kit's files are basforge, another BASIC's .bas is not.
  (dolist (expected '(("marked.bas" . t) ("plain.zx81" . t) ("freebasic.bas" . nil)))
    (with-current-buffer (find-file-noselect (expand-file-name (car expected) detect))
      (check (eq (eq major-mode 'basforge-mode) (cdr expected))
             (format "%s opens in %s" (car expected) major-mode))
      (kill-buffer)))

  ;; Colours: each case's character in the face of the Vim group it names
  ;; (basforgeLineNumber: basforge-line-number).
  (with-temp-buffer
    (basforge-mode)
    (dolist (c cases) (insert (alist-get 'text c) "\n"))
    (font-lock-ensure)
    (goto-char (point-min))
    (dolist (c cases)
      (let* ((group (alist-get 'vim c))
             (face (intern (concat "basforge-"
                                   (let ((case-fold-search nil))
                                     (downcase (replace-regexp-in-string "\\([a-z]\\)\\([A-Z]\\)" "\\1-\\2" (substring group 8)))))))
             (at (+ (line-beginning-position) (alist-get 'column c)))
             (got (get-text-property at 'face)))
        (check (eq got face) (format "%S at %d (%s): %s, expected %s" (alist-get 'text c) (alist-get 'column c)
                                     (alist-get 'at c) got face)))
      (forward-line 1)))

  ;; eglot: the README's hook starts basforge-lsp when the file opens (eglot
  ;; connects after the command that opened it, as the command loop runs).
  (let ((buffer (find-file "graphics.bas")))
    (check (eq major-mode 'basforge-mode) (format "graphics.bas opens in %s" major-mode))
    (run-hooks 'post-command-hook)
    (let ((found (wait-for (lambda () (with-current-buffer buffer
                                        (and (= (length (flymake-diagnostics)) 2) (flymake-diagnostics))))
                           20)))
      (check found (format "eglot gave %d problems, expected 2" (length (with-current-buffer buffer (flymake-diagnostics)))))
      (when found
        (let ((last (car (sort found (lambda (a b) (> (flymake-diagnostic-beg a) (flymake-diagnostic-beg b)))))))
          (with-current-buffer buffer
            (goto-char (flymake-diagnostic-beg last))
            (check (and (= (line-number-at-pos) 3) (eq (char-after) ?Z) (= (point) (1- (line-end-position))))
                   (format "eglot's second problem at line %d, %S" (line-number-at-pos)
                           (buffer-substring (point) (line-end-position))))
            (check (eq (flymake-diagnostic-type last) 'eglot-error)
                   (format "eglot's second problem is a %s" (flymake-diagnostic-type last)))))))

    ;; M-x compile: the mode's command, its messages at their characters.
    (with-current-buffer buffer
      (check (string-prefix-p "basforge-check " compile-command) (format "compile-command is %S" compile-command))
      (compile compile-command))
    (wait-for (lambda () (not (get-buffer-process "*compilation*"))) 20)
    (setq next-error-last-buffer (get-buffer "*compilation*"))
    (with-current-buffer "*compilation*" (goto-char (point-min)))
    (first-error)
    (check (and (eq (current-buffer) buffer) (= (line-number-at-pos) 2) (eolp))
           (format "compile: the first message at %s line %d, %S" (current-buffer) (line-number-at-pos)
                   (buffer-substring (point) (line-end-position))))
    (next-error)
    (check (and (eq (current-buffer) buffer) (= (line-number-at-pos) 3) (eq (char-after) ?Z)
                (= (point) (1- (line-end-position))))
           (format "compile: the second message at %s line %d, %S" (current-buffer) (line-number-at-pos)
                   (buffer-substring (point) (line-end-position))))))

(dolist (f (reverse failures)) (princ (concat f "\n")))
(kill-emacs (if failures 1 0))
