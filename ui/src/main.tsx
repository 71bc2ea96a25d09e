import { createRoot } from 'react-dom/client';
import { App } from './components/app';
import { prepareDueLabels } from './logic/dates';
import { sendFirstLoad, shellEnvironment } from './state/load-flow';
import './styles.css';

// The store opens and reads while the page draws its first screen.
sendFirstLoad(shellEnvironment);
const root = document.getElementById('root');
if (root) createRoot(root).render(<App />);

// While the store answers, load the locale data that the due-date labels need.
setTimeout(prepareDueLabels, 0);
