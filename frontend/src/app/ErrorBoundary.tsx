import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { describeRenderError, reportToShell } from '../shell/errorReports';
import { viewText } from '../texts';

interface ErrorBoundaryState {
  hasError: boolean;
  error: unknown;
}

const screenStyle: CSSProperties = {
  height: '100vh',
  boxSizing: 'border-box',
  padding: 20,
  color: '#ff4d4f',
  background: '#101010',
};

const headingStyle: CSSProperties = { margin: '0 0 10px 0' };

const detailStyle: CSSProperties = {
  whiteSpace: 'pre-wrap',
  color: '#cccccc',
  background: '#1c1c1c',
  padding: 12,
  borderRadius: 6,
  fontSize: 11,
};

/** Once a view fails to render, the page stays on the error screen until it is loaded again. */
export default class ErrorBoundary extends Component<{ children?: ReactNode }, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Rendering failed:', error, info.componentStack);
    reportToShell(describeRenderError(error, info.componentStack));
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="error-screen" style={screenStyle}>
        <h2 style={headingStyle}>{viewText('renderErrorHeading')}</h2>
        <pre style={detailStyle}>{String(this.state.error)}</pre>
      </div>
    );
  }
}
