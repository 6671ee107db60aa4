// The text editor of the file manager: CodeMirror with line wrapping, highlighting by
// extension, a dark theme unless the page is light, and Ctrl/Cmd+S to save.

import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { css } from '@codemirror/lang-css';
import { html } from '@codemirror/lang-html';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorState, type Extension } from '@codemirror/state';
import { oneDark } from '@codemirror/theme-one-dark';
import { EditorView, keymap, lineNumbers } from '@codemirror/view';
import { useEffect, useRef } from 'react';

export function languageFor(extension: string): Extension | null {
  switch (extension) {
    case 'js':
      return javascript();
    case 'jsx':
      return javascript({ jsx: true });
    case 'ts':
      return javascript({ typescript: true });
    case 'tsx':
      return javascript({ typescript: true, jsx: true });
    case 'json':
      return json();
    case 'md':
      return markdown();
    case 'html':
      return html();
    case 'css':
    case 'scss':
    case 'less':
      return css();
    case 'rs':
      return rust();
    case 'py':
      return python();
    default:
      return null;
  }
}

function pageIsLight(): boolean {
  const root = document.documentElement;
  return root.classList.contains('light') || root.dataset.theme === 'light';
}

export function CodeEditor(props: {
  initialText: string;
  extension: string;
  onSave: () => void;
  onChange: (text: string) => void;
}) {
  const host = useRef<HTMLDivElement | null>(null);
  const onSave = useRef(props.onSave);
  const onChange = useRef(props.onChange);
  useEffect(() => {
    onSave.current = props.onSave;
    onChange.current = props.onChange;
  });

  useEffect(() => {
    if (host.current === null) {
      return undefined;
    }
    const language = languageFor(props.extension);
    const view = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: props.initialText,
        extensions: [
          lineNumbers(),
          history(),
          EditorView.lineWrapping,
          keymap.of([
            {
              key: 'Mod-s',
              preventDefault: true,
              run: () => {
                onSave.current();
                return true;
              },
            },
            ...defaultKeymap,
            ...historyKeymap,
          ]),
          ...(language === null ? [] : [language]),
          pageIsLight() ? syntaxHighlighting(defaultHighlightStyle) : oneDark,
          EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              onChange.current(update.state.doc.toString());
            }
          }),
        ],
      }),
    });
    return () => view.destroy();
  }, [props.initialText, props.extension]);

  return <div ref={host} className="files-code-editor" data-testid="code-editor" />;
}
