import { describeRejection, describeWindowError, installErrorReporting } from './errorReports';
import { installFakeHost, removeFakeHost } from './testHost';

function rejection(reason: unknown): PromiseRejectionEvent {
  return Object.assign(new Event('unhandledrejection'), { reason, promise: Promise.resolve() }) as unknown as PromiseRejectionEvent;
}

function windowError(init: ErrorEventInit): ErrorEvent {
  return new ErrorEvent('error', init);
}

const failure = Object.assign(new Error('disk gone'), { stack: 'Error: disk gone\n    at load (app.js:1:2)' });

describe('report texts', () => {
  it.each([
    ['a plain text reason', 'Target directory does not exist', 'Unhandled Promise Rejection: Target directory does not exist'],
    ['an error, by its stack', failure, 'Unhandled Promise Rejection: Error: disk gone\n    at load (app.js:1:2)'],
    ['a number', 42, 'Unhandled Promise Rejection: 42'],
    ['no reason at all', undefined, 'Unhandled Promise Rejection: [object Event]'],
  ])('rejection with %s', (_name, reason, expected) => {
    expect(describeRejection(rejection(reason))).toBe(expected);
  });

  it.each([
    ['the error stack first', { error: failure, message: 'Uncaught Error: disk gone' }, failure.stack],
    ['else the message', { error: 'thrown text', message: 'Uncaught thrown text' }, 'Uncaught thrown text'],
    ['else the event as text', {}, '[object ErrorEvent]'],
  ])('window error gives %s', (_name, init, expected) => {
    expect(describeWindowError(windowError(init))).toBe(expected);
  });
});

describe('installErrorReporting', () => {
  afterEach(() => removeFakeHost());

  it('sends both kinds of failure to the shell until removed', () => {
    const host = installFakeHost();
    const remove = installErrorReporting(window);
    window.dispatchEvent(rejection('boom'));
    window.dispatchEvent(windowError({ message: 'Uncaught TypeError: x is undefined' }));
    remove();
    window.dispatchEvent(rejection('after removal'));
    expect(host.mock.calls).toEqual([
      ['log_frontend_error', { message: 'Unhandled Promise Rejection: boom' }],
      ['log_frontend_error', { message: 'Uncaught TypeError: x is undefined' }],
    ]);
  });

  it('a report that fails is dropped quietly (an escaping rejection would fail this run)', async () => {
    const host = installFakeHost(() => Promise.reject('no console'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const remove = installErrorReporting(window);
    window.dispatchEvent(rejection('first'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    remove();
    expect(host).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('log_frontend_error'), 'no console');
    warn.mockRestore();
  });
});
