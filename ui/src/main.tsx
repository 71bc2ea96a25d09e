import { createRoot, hydrateRoot } from 'react-dom/client';
import { takeStartData } from './bridge/native-bridge';
import { App } from './components/app';
import { drawStartScreen } from './components/start-snapshot';
import { prepareDueLabels } from './logic/dates';
import { sendFirstLoad, shellEnvironment } from './state/load-flow';
import './styles.css';

declare global {
  interface Window {
    /** The clicks a document served with a start snapshot kept before this script ran. */
    veltrowEarlyClicks?: { stop(): EventTarget[] };
  }
}

// The store opens and reads while the page draws its first screen.
sendFirstLoad(shellEnvironment);
const root = document.getElementById('root');
// A document served with a start snapshot already shows the stored workspace; the page brings
// that markup to life instead of drawing it again.
// The root element says which start it was: "snapshot" when the markup was kept, "redrawn" when
// it did not match what the page renders and was drawn again.
const start = takeStartData();
if (root && start) {
  document.documentElement.dataset.start = 'snapshot';
  // The document loads this script after its first frame and keeps the clicks made before it
  // ran; React takes them once it has brought the markup they landed on to life.
  const earlyClicks = window.veltrowEarlyClicks?.stop() ?? [];
  hydrateRoot(root, <App start={start} drawStartScreen={drawStartScreen} />, {
    onRecoverableError: (error) => {
      document.documentElement.dataset.start = 'redrawn';
      console.error(error);
    },
  });
  for (const target of earlyClicks) {
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  }
} else if (root) {
  createRoot(root).render(<App drawStartScreen={drawStartScreen} />);
}

// While the store answers, load the locale data that the due-date labels need.
setTimeout(prepareDueLabels, 0);
