import { createRoot } from 'react-dom/client';
import App from './App';
import ErrorBoundary from './ErrorBoundary';
import { installErrorReporting } from '../shell/errorReports';
import './styles.css';

// The listeners go in before the mount so that a failure during the first render is reported too.
installErrorReporting();

createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
