import { fireEvent, render, screen } from '@testing-library/react';
import type { LanguageCode } from '../../texts';
import NavRail from './NavRail';

function setup(isExpanded: boolean, uiLanguage: LanguageCode = 'en') {
  const props = { isExpanded, onToggleExpand: vi.fn(), onOpenAuth: vi.fn(), onOpenSettings: vi.fn(), uiLanguage };
  render(<NavRail {...props} />);
  return props;
}

const brand = () => document.querySelector<HTMLElement>('.brand-logo-btn')!;

it.each<[boolean, LanguageCode, string]>([
  [false, 'en', 'Expand Sidebar'],
  [false, 'uk', 'Розгорнути панель'],
  [false, 'ru', 'Развернуть панель'],
  [true, 'en', 'Collapse Sidebar'],
  [true, 'uk', 'Згорнути панель'],
  [true, 'ru', 'Свернуть панель'],
])('expanded %s, language %s: the brand button says %j', (expanded, language, tip) => {
  setup(expanded, language);
  expect(brand()).toHaveAttribute('title', tip);
});

it.each([
  [false, null],
  [true, 'Tovrin'],
])('expanded %s: the product name shown is %j', (expanded, name) => {
  setup(expanded);
  expect(document.querySelector('.brand-name')?.textContent ?? null).toBe(name);
});

it('the buttons call their callbacks without handing on the click', () => {
  const props = setup(false);
  fireEvent.click(brand());
  fireEvent.click(screen.getByTitle('AI API Key...'));
  fireEvent.click(screen.getByTitle('Settings...'));
  expect(props.onToggleExpand).toHaveBeenCalledTimes(1);
  expect(props.onOpenAuth).toHaveBeenCalledTimes(1);
  // No argument means the appearance tab; a click event must not stand in for a tab name.
  expect(props.onOpenSettings.mock.calls).toEqual([[]]);
});
