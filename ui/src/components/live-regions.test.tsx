import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { FakeBridge, installBridge, memoryStore } from '../test-support/fake-bridge';
import { App } from './app';

let uninstall: (() => void) | undefined;
afterEach(() => {
  cleanup();
  uninstall?.();
  uninstall = undefined;
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const rows = () => [...document.querySelectorAll<HTMLElement>('.tasks .task')];
const titleOf = (row: HTMLElement) => row.querySelector('.task-body b')!.textContent;
const checkOf = (title: string) =>
  rows()
    .find((row) => titleOf(row) === title)!
    .querySelector<HTMLElement>('.check')!;
const dialog = () => screen.getByRole('dialog');
/** The live region of `role` outside any dialog: the page's own. */
const pageRegion = (role: 'status' | 'alert') =>
  [...document.querySelectorAll<HTMLElement>(`[role="${role}"]`)].find(
    (region) => region.closest('[role="dialog"]') === null,
  )!;
const dialogRegion = (role: 'status' | 'alert') => within(dialog()).getByRole(role);
/** What a region says: one paragraph a message, the newest last. */
const paragraphs = (region: HTMLElement) =>
  [...region.querySelectorAll('p')].map((p) => p.textContent);
const sideButton = (name: string) =>
  within(document.querySelector<HTMLElement>('.side-footer')!).getByRole('button', { name });

describe('the live regions while a dialog is open', () => {
  test('a message raised during the dialog is said by the dialog, never late by the page', () => {
    render(<App />);
    const title = titleOf(rows()[0]);
    fireEvent.click(rows()[1].querySelector('.edit')!);
    expect(paragraphs(dialogRegion('status'))).toEqual([]); // a new dialog says nothing old
    // The row behind the dialog changes as a save or another window would change it.
    fireEvent.click(rows()[0].querySelector('.check')!);
    expect(paragraphs(dialogRegion('status'))).toEqual([`Task completed: ${title}`]);
    expect(paragraphs(pageRegion('status'))).toEqual([]);

    fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' }));
    expect(paragraphs(pageRegion('status'))).toEqual([]);
    fireEvent.click(checkOf(title));
    expect(paragraphs(pageRegion('status'))).toEqual([`Task reopened: ${title}`]);
  });

  test('the message said before a dialog opened stays with the page and is not said again', () => {
    render(<App />);
    const title = titleOf(rows()[0]);
    fireEvent.click(rows()[0].querySelector('.check')!);
    const said = pageRegion('status').querySelector('p');
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    expect(paragraphs(dialogRegion('status'))).toEqual([]);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' }));
    expect(pageRegion('status').querySelector('p')).toBe(said);
    expect(paragraphs(pageRegion('status'))).toEqual([`Task completed: ${title}`]);
  });

  test('a refused save during a dialog is said by its alert, each refusal anew', async () => {
    const store = memoryStore();
    let refuse = false;
    const bridge = new FakeBridge({
      load_data: store.load,
      save_data: async (args) => {
        if (refuse) throw new Error('disk full');
        return store.save(args);
      },
    });
    uninstall = installBridge(bridge);
    render(<App />);
    await flush();
    await flush();
    fireEvent.click(rows()[1].querySelector('.edit')!);
    refuse = true;
    fireEvent.click(rows()[0].querySelector('.check')!);
    await flush();
    await flush();
    const warning = 'Changes are not saved: disk full';
    expect(paragraphs(dialogRegion('alert'))).toEqual([warning]);
    // The banner behind the dialog shows the warning as well; only the dialog says it.
    expect(pageRegion('alert').textContent).toBe(warning);
    const first = dialogRegion('alert').querySelector('p');

    fireEvent.click(rows()[0].querySelector('.check')!);
    await flush();
    await flush();
    expect(paragraphs(dialogRegion('alert'))).toEqual([warning]);
    expect(dialogRegion('alert').querySelector('p')).not.toBe(first);
  });
});

describe('the colour swatches', () => {
  test('are a radio group named Color, each named as said, the chosen one checked', () => {
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
    const group = screen.getByRole('radiogroup', { name: 'Color' });
    const swatches = () => within(group).getAllByRole('radio');
    const checked = () =>
      swatches()
        .filter((s) => s.getAttribute('aria-checked') === 'true')
        .map((s) => s.getAttribute('aria-label'));
    expect(swatches().map((s) => s.getAttribute('aria-label'))).toEqual([
      'Coral',
      'Violet',
      'Green',
      'Amber',
      'Blue',
      'Pink',
    ]);
    expect(checked()).toEqual(['Coral']);
    fireEvent.click(within(group).getByRole('radio', { name: 'Amber' }));
    expect(checked()).toEqual(['Amber']);
  });
});

describe('the information pages', () => {
  test.each([
    { button: 'Privacy', said: 'Privacy policy opened' },
    { button: 'Terms', said: 'License terms opened' },
    { button: 'Support', said: 'Support opened' },
  ])('$button is announced each time it opens; the focus stays on it', ({ button, said }) => {
    render(<App />);
    sideButton(button).focus();
    fireEvent.click(sideButton(button));
    expect(paragraphs(pageRegion('status'))).toEqual([said]);
    expect(document.activeElement).toBe(sideButton(button));
    const first = pageRegion('status').querySelector('p');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Done' }));
    fireEvent.click(sideButton(button));
    expect(paragraphs(pageRegion('status'))).toEqual([said]);
    expect(pageRegion('status').querySelector('p')).not.toBe(first);
  });
});
