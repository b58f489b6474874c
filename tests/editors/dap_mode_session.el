;;; dap_mode_session.el --- dap-mode, set up by the README's block, on basforge-dap -*- lexical-binding: t -*-
;; Run in batch mode after the README's emacs-dap block:
;;   emacs --batch -l dap.el -l dap_mode_session.el PROGRAM ROM
;; PROGRAM stops at INPUT B after two lines.  A breakpoint on text line 2,
;; the stop there, a step to line 3, continue to the INPUT, its answer typed
;; in the console as dap-ui-repl sends it, and the end with the answer on
;; the screen.  Exits 0 when all hold, 1 otherwise, saying why.

(defvar failures nil)
(defun check (ok what) (unless ok (push what failures)) (message "%s %s" (if ok "ok  " "FAIL") what))
(defun wait-for (test seconds)
  "Wait until TEST holds, or SECONDS have passed; TEST's value."
  (let ((until (+ (float-time) seconds)) value)
    (while (and (not (setq value (funcall test))) (< (float-time) until))
      (accept-process-output nil 0.05))
    value))

(let* ((program (expand-file-name (pop command-line-args-left)))
       (rom (pop command-line-args-left))
       (stops nil) (ended nil) (output ""))
  (setq command-line-args-left nil)
  (setq dap-auto-configure-features nil dap-breakpoints-file (make-temp-file "dap-breakpoints"))
  (add-hook 'dap-stopped-hook (lambda (_session) (push t stops)))
  (add-hook 'dap-terminated-hook (lambda (_session) (setq ended t)))
  (advice-add 'dap--print-to-output-buffer :after
              (lambda (_session str) (setq output (concat output str))))
  (defun stopped-line (session)
    "The text line of the top frame once the stop's stack has come."
    (wait-for (lambda () (dap--debug-session-active-frame session)) 10)
    (gethash "line" (dap--debug-session-active-frame session)))
  (find-file program)
  (goto-char (point-min))
  (forward-line 1)
  (dap-breakpoint-add)
  ;; The template as the README registers it, the ROM added.
  (dap-debug (append (list :rom rom) (cdr (assoc "basforge: debug the program" dap-debug-template-configurations))))
  (let ((session (wait-for (lambda () (dap--cur-session)) 10)))
    (check session "a session starts")
    (when session
      (check (wait-for (lambda () stops) 20) "it stops at the breakpoint")
      (check (equal (stopped-line session) 2) "on text line 2")
      (setq stops nil)
      (setf (dap--debug-session-active-frame session) nil)
      (dap-next session)
      (check (wait-for (lambda () stops) 20) "a step stops")
      (check (equal (stopped-line session) 3) "on text line 3")
      (setq stops nil)
      (dap-continue session (dap--debug-session-thread-id session))
      (check (wait-for (lambda () stops) 20) "it stops at the INPUT")
      (let (typed)
        (dap--send-message (dap--make-request "evaluate" (list :expression "21" :context "repl"))
                           (lambda (result) (setq typed (gethash "success" result)))
                           session)
        (check (wait-for (lambda () typed) 10) "the answer is typed from the console"))
      (dap-continue session (dap--debug-session-thread-id session))
      (check (wait-for (lambda () ended) 20) "the program ends")
      (check (string-match-p "^42$" output) (format "with the answer's double on the screen: %S" output)))))

(if failures
    (progn (message "%d failed" (length failures)) (kill-emacs 1))
  (message "all passed")
  (kill-emacs 0))
