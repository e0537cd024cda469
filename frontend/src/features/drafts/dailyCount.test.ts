import { readDailyCount, utcDate, writeDailyCount } from './dailyCount';

// 23:30 on 1 March in UTC+3 is still 20:30 on 1 March in UTC; 01:30 in UTC+3 on 2 March is 1 March UTC.
const NOW = new Date('2026-03-01T22:30:00Z');

beforeEach(() => localStorage.clear());

describe('DailyRequestCount', () => {
  it('is keyed by the UTC date', () => {
    expect(utcDate(NOW)).toBe('2026-03-01');
    expect(utcDate(new Date('2026-03-02T01:30:00+03:00'))).toBe('2026-03-01');
  });

  it.each<[string, Record<string, string>, number]>([
    ['nothing stored', {}, 0],
    ['today', { tovrin_rpd_daily: '{"date":"2026-03-01","count":7}' }, 7],
    ['yesterday', { tovrin_rpd_daily: '{"date":"2026-02-28","count":7}' }, 0],
    ['today without a count', { tovrin_rpd_daily: '{"date":"2026-03-01"}' }, 0],
    ['a count that is no number', { tovrin_rpd_daily: '{"date":"2026-03-01","count":"7"}' }, 0],
    ['no JSON', { tovrin_rpd_daily: '{date' }, 0],
    ['JSON null', { tovrin_rpd_daily: 'null' }, 0],
    ['only the former key', { larkspire_rpd_daily: '{"date":"2026-03-01","count":4}' }, 4],
    ['an empty current key', { tovrin_rpd_daily: '', larkspire_rpd_daily: '{"date":"2026-03-01","count":4}' }, 4],
    ['both keys: the current one', { tovrin_rpd_daily: '{"date":"2026-03-01","count":2}', larkspire_rpd_daily: '{"date":"2026-03-01","count":4}' }, 2],
  ])('reads %s', (_case, stored, count) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readDailyCount(NOW)).toBe(count);
  });

  it('is written under the current key only, date first', () => {
    localStorage.setItem('larkspire_rpd_daily', '{"date":"2026-03-01","count":4}');
    writeDailyCount(5, NOW);
    expect(localStorage.getItem('tovrin_rpd_daily')).toBe('{"date":"2026-03-01","count":5}');
    expect(localStorage.getItem('larkspire_rpd_daily')).toBe('{"date":"2026-03-01","count":4}');
  });
});
