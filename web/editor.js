// The program editor: CodeMirror 6 with ZX81 BASIC coloured as basforge
// reads it (the rules of the editor kit's grammar, with the converter's own
// keywords), problems marked in the text, and the greys (which no font has)
// drawn as the ZX81 draws them.
import { EditorState, StateEffect, StateField, RangeSet } from '@codemirror/state';
import {
    EditorView, keymap, lineNumbers, drawSelection, highlightActiveLine, highlightActiveLineGutter,
    Decoration, ViewPlugin, MatchDecorator, WidgetType, gutter, GutterMarker,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, invertedEffects } from '@codemirror/commands';
import { StreamLanguage, StringStream, syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { Tag } from '@lezer/highlight';

// The kinds of text, each with its class (bf-KIND) in the page's style.
export const kinds = ['directive', 'comment', 'lineNumber', 'labelDefinition', 'rem', 'remText', 'string',
    'statement', 'function', 'operator', 'name', 'number', 'label', 'escape', 'inverse'];
const tagOf = Object.fromEntries(kinds.map((k) => [k, Tag.define()]));

const kEscape = /^\\(?:x[0-9A-Fa-f]{2}|"|[ '.:]{2}|##|,,|~~|@@|;;|!!)/;
const kHexEscape = /^\\x[0-9A-Fa-f]{2}/;
const isLetter = (c) => /[A-Za-z]/.test(c || '');

// The tokenizer, for keywords = {statements: [...], functions: [...]}.
export function basforgeTokens(keywords) {
    const alternation = (words) => words.slice().sort((a, b) => b.length - a.length)
        .map((w) => w.replace(/[$]/g, '\\$').replace(/ /g, ' ')).join('|');
    const statement = new RegExp(`^(?:${alternation(keywords.statements)})(?![A-Za-z])`, 'i');
    const func = new RegExp(`^(?:${alternation(keywords.functions)})(?![A-Za-z])`, 'i');
    const rem = /^rem(?![A-Za-z])/i;
    return {
        startState: () => ({ string: false, rem: false }),
        token(stream, state) {
            if (stream.sol()) {
                state.string = false;
                state.rem = false;
                if (stream.match(/^#!.*/)) return 'directive';
                if (stream.match(/^#.*/)) return 'comment';
                if (stream.match(/^\s*\d+/)) return 'lineNumber';
                if (stream.match(/^\s*@[A-Za-z0-9_]+(?=:)/)) return 'labelDefinition';
            }
            if (state.rem) {
                if (stream.match(kHexEscape)) return 'escape';
                if (!stream.match(/^(?:[^\\]|\\(?!x[0-9A-Fa-f]{2}))+/)) stream.next();
                return 'remText';
            }
            if (state.string) {
                if (stream.eat('"')) {
                    state.string = false;
                    return 'string';
                }
                if (stream.match(kEscape)) return 'escape';
                if (stream.match(/^%./)) return 'inverse';
                if (!stream.match(/^[^"\\%]+/)) stream.next();
                return 'string';
            }
            const before = stream.string[stream.pos - 1];
            if (!isLetter(before) && stream.match(rem)) {
                state.rem = true;
                return 'rem';
            }
            if (stream.eat('"')) {
                state.string = true;
                return 'string';
            }
            if (!isLetter(before) && stream.match(statement)) return 'statement';
            if (!isLetter(before) && stream.match(func)) return 'function';
            if (stream.match(/^(?:<>|>=|<=|\*\*)/)) return 'operator';
            if (stream.match(/^[A-Za-z]+[0-9]*\$?/)) return 'name';
            if (stream.match(/^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d*)?/)) return 'number';
            if (stream.match(/^@[A-Za-z0-9_]+/)) return 'label';
            if (stream.match(kEscape)) return 'escape';
            if (stream.match(/^%./)) return 'inverse';
            stream.next();
            return null;
        },
        tokenTable: tagOf,
    };
}

// The kinds of one line's text as [from, to, kind], as the editor colours it.
export function lineKinds(tokens, line) {
    const state = tokens.startState();
    const stream = new StringStream(line, 4, 2);
    const out = [];
    while (!stream.eol()) {
        const kind = tokens.token(stream, state);
        if (kind) out.push([stream.start, stream.pos, kind]);
        stream.start = stream.pos;
    }
    return out;
}

// The greys (U+1FB8E, U+1FB8F: the ZX81's half greys, in UTF-8 text) as
// small pictures, since fonts have no picture for them.
class GreyWidget extends WidgetType {
    constructor(upper) {
        super();
        this.upper = upper;
    }
    eq(other) { return other.upper === this.upper; }
    toDOM() {
        const span = document.createElement('span');
        span.className = this.upper ? 'bf-grey bf-grey-upper' : 'bf-grey bf-grey-lower';
        span.textContent = '\u00a0';
        return span;
    }
}
const greys = new MatchDecorator({
    regexp: /\u{1FB8E}|\u{1FB8F}/gu,
    decoration: (m) => Decoration.replace({ widget: new GreyWidget(m[0] === '\u{1FB8E}') }),
});
const greyPictures = ViewPlugin.fromClass(class {
    constructor(view) { this.decorations = greys.createDeco(view); }
    update(u) { this.decorations = greys.updateDeco(u, this.decorations); }
}, { decorations: (v) => v.decorations });

// Breakpoints: a gutter of their own, a click (or toggleBreakpoint) puts
// one on a line or takes it off; they move with the text.
const toggleBreak = StateEffect.define({ map: (at, change) => change.mapPos(at) });
class BreakMarker extends GutterMarker {
    toDOM() {
        const dot = document.createElement('span');
        dot.className = 'bf-break';
        dot.textContent = '\u25cf';
        dot.setAttribute('aria-label', 'breakpoint');
        return dot;
    }
}
const breakMarker = new BreakMarker();
// The gutter's width, from a marker no one sees.
class BreakSpacer extends GutterMarker {
    toDOM() {
        const dot = document.createElement('span');
        dot.textContent = '\u25cf';
        return dot;
    }
}
const breaks = StateField.define({
    create: () => RangeSet.empty,
    update(set, tr) {
        set = set.map(tr.changes);
        for (const e of tr.effects) {
            if (!e.is(toggleBreak)) continue;
            let on = false;
            set.between(e.value, e.value, () => { on = true; });
            set = set.update(on ? { filter: (from) => from !== e.value } : { add: [breakMarker.range(e.value)] });
        }
        return set;
    },
});
const breakGutter = [breaks, gutter({
    class: 'bf-breakpoints',
    markers: (v) => v.state.field(breaks),
    initialSpacer: () => new BreakSpacer(),
    domEventHandlers: {
        mousedown(view, line) {
            view.dispatch({ effects: toggleBreak.of(line.from) });
            return true;
        },
    },
})];

// Puts a breakpoint on the 1-based line, or takes it off.
export function toggleBreakpoint(view, line) {
    view.dispatch({ effects: toggleBreak.of(view.state.doc.line(line).from) });
}

// The 1-based lines that hold a breakpoint.
export function breakpointLines(view) {
    const lines = [];
    view.state.field(breaks).between(0, view.state.doc.length, (from) => { lines.push(view.state.doc.lineAt(from).number); });
    return lines;
}

// One line marked (the line a stopped program runs next, or the line of its
// error), with its class; line 0 for none.
const markLineEffect = StateEffect.define();
const markedLine = StateField.define({
    create: () => Decoration.none,
    update(marks, tr) {
        marks = marks.map(tr.changes);
        for (const e of tr.effects) {
            if (!e.is(markLineEffect)) continue;
            const { line, cls } = e.value;
            marks = line > 0 && line <= tr.state.doc.lines
                ? Decoration.set([Decoration.line({ class: cls }).range(tr.state.doc.line(line).from)]) : Decoration.none;
        }
        return marks;
    },
    provide: (f) => EditorView.decorations.from(f),
});

export function markLine(view, line, cls) {
    view.dispatch({ effects: markLineEffect.of({ line, cls }) });
    if (line > 0 && line <= view.state.doc.lines)
        view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(line).from, { y: 'nearest' }) });
}

// An editor in parent holding text; onChange(view) after every change of
// the text, onCursor(view) after a move of the cursor, onBreaks(view) after
// a breakpoint is put on or taken off.
// The page's settings (mode, options, name) that go with a replaced text:
// {before, after}.  Undo and redo carry them, inverted, with the text.
const settingsChange = StateEffect.define();
const settingsHistory = invertedEffects.of((tr) => tr.effects.filter((e) => e.is(settingsChange))
    .map((e) => settingsChange.of({ before: e.value.after, after: e.value.before })));

// onSettings(settings): a replacement, its undo or its redo asks for these
// settings, before onChange hears of the text.
export function createEditor(parent, text, keywords, onChange, onCursor, onBreaks = () => {}, onSettings = () => {}) {
    const style = HighlightStyle.define(kinds.map((k) => ({ tag: tagOf[k], class: `bf-${k}` })));
    return new EditorView({
        parent,
        state: EditorState.create({
            doc: text,
            extensions: [
                breakGutter, lineNumbers(), highlightActiveLineGutter(), history(), settingsHistory, drawSelection(),
                highlightActiveLine(),
                lintGutter(), markedLine,
                keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
                StreamLanguage.define(basforgeTokens(keywords)),
                syntaxHighlighting(style),
                greyPictures,
                EditorView.contentAttributes.of({ 'aria-label': 'program text', spellcheck: 'false', tabindex: '0' }),
                EditorView.updateListener.of((u) => {
                    for (const t of u.transactions)
                        for (const e of t.effects) if (e.is(settingsChange)) onSettings(e.value.after);
                    if (u.docChanged) onChange(u.view);
                    else if (u.selectionSet) onCursor(u.view);
                    if (u.transactions.some((t) => t.effects.some((e) => e.is(toggleBreak)))) onBreaks(u.view);
                }),
            ],
        }),
    });
}

// Marks the problems ({line, column, kind, message}, 1-based places; line 0
// for the whole text) in the editor.
export function markProblems(view, problems) {
    const doc = view.state.doc;
    const diagnostics = [];
    for (const p of problems) {
        if (!p.line || p.line > doc.lines) continue;
        const line = doc.line(p.line);
        const from = Math.min(line.from + Math.max(p.column - 1, 0), line.to);
        // To the end of the word it points at, or one character.
        const rest = line.text.slice(from - line.from);
        const word = /^[A-Za-z0-9$@_.]+/.exec(rest);
        const to = Math.min(line.to, from + (word ? word[0].length : 1));
        diagnostics.push({ from, to: Math.max(to, from), severity: p.kind === 'note' ? 'info' : p.kind, message: p.message });
    }
    view.dispatch(setDiagnostics(view.state, diagnostics));
}

// Replaces the whole text as one change that undo takes back.
// settings: {before, after}, the page's settings that go with the old text
// and the new, for undo and redo to bring back.
export function replaceText(view, text, settings = null) {
    view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: 0 }, scrollIntoView: true,
        effects: settings ? [settingsChange.of(settings)] : [],
    });
}

// Puts the cursor at a 1-based line and column and shows it.
export function goTo(view, line, column) {
    const doc = view.state.doc;
    const l = doc.line(Math.min(Math.max(line, 1), doc.lines));
    const at = Math.min(l.from + Math.max(column - 1, 0), l.to);
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
}

export function insertText(view, text) {
    view.dispatch(view.state.replaceSelection(text));
    view.focus();
}
