import { render, screen } from '@testing-library/react';
import ErrorBoundary from './ErrorBoundary';
import { installFakeHost, removeFakeHost } from '../shell/testHost';

const failure = new Error('grid exploded');

function BrokenPanel(): never {
  throw failure;
}

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

it('shows the children while nothing fails', () => {
  render(
    <ErrorBoundary>
      <p>working</p>
    </ErrorBoundary>,
  );
  expect(screen.getByText('working')).toBeInTheDocument();
});

it('replaces the view by the error screen and reports the component stack once', () => {
  const host = installFakeHost();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <ErrorBoundary>
      <main>
        <BrokenPanel />
      </main>
    </ErrorBoundary>,
  );

  expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent(/^Ошибка инициализации \S+$/);
  expect(screen.getByText('Error: grid exploded')).toBeInTheDocument();
  expect(screen.queryByRole('main')).not.toBeInTheDocument();

  const reports = host.mock.calls.filter(([name]) => name === 'log_frontend_error');
  expect(reports).toHaveLength(1);
  const message = String(reports[0][1].message);
  const [first, second, ...stack] = message.split('\n');
  expect(first).toBe('Error: grid exploded');
  expect(second).toBe('Component Stack:');
  expect(stack.join('\n')).toContain('BrokenPanel');
});

it('writes the error and its component stack to the page console', () => {
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  // React's own report of a caught error is silenced, so what is left is the boundary's.
  render(
    <ErrorBoundary>
      <BrokenPanel />
    </ErrorBoundary>,
    { onCaughtError: () => {} },
  );
  const logged = consoleError.mock.calls.find((args) => args.includes(failure));
  expect(logged).toBeDefined();
  expect(logged!.some((arg) => typeof arg === 'string' && arg.includes('BrokenPanel'))).toBe(true);
});
