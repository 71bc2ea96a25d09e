import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './components/app';
import { prepareDueLabels } from './logic/dates';
import { sendFirstLoad, shellEnvironment } from './state/load-flow';
import './styles.css';

// The store opens and reads while the page sets itself up.
sendFirstLoad(shellEnvironment);
const root = document.getElementById('root');
// The first render runs now, within this script, rather than in a later task that other work
// queues ahead of; the store's answer then finds the page ready for it.
if (root) {
  const page = createRoot(root);
  flushSync(() => page.render(<App />));
}

// While the store answers, load the locale data that the due-date labels need: they are drawn
// with the workspace, so waiting for a later task would only delay the answer behind it.
prepareDueLabels();
