import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { App } from './app';

afterEach(() => {
  cleanup();
});

// Outside the shell the page runs on the seed at once, which makes a convenient fixture.

const rows = () => [...document.querySelectorAll<HTMLElement>('.tasks .task')];
const titleOf = (row: HTMLElement) => row.querySelector('.task-body b')!.textContent;
const rowOf = (title: string) => rows().find((row) => titleOf(row) === title)!;
const status = () => screen.getByRole('status');
const main = () => document.querySelector('main')!;
const sidebar = () => document.querySelector('aside')!;
const addTask = () => within(document.querySelector('header')!).getByRole('button');

/** Focuses a control and activates it the way a key press on it would. */
function press(control: HTMLElement) {
  control.focus();
  fireEvent.click(control);
}

describe('names and states', () => {
  test('every check and edit button keeps its label and is described by its own row title', () => {
    render(<App />);
    for (const row of rows()) {
      for (const [selector, labels] of [
        ['.check', ['Complete task', 'Reopen task']],
        ['.edit', ['Edit task']],
      ] as const) {
        const button = row.querySelector<HTMLElement>(selector)!;
        expect(labels).toContain(button.getAttribute('aria-label'));
        const description = document.getElementById(button.getAttribute('aria-describedby')!);
        expect(description?.textContent).toBe(titleOf(row));
      }
    }
    const ids = rows().map((row) => row.querySelector('.check')!.getAttribute('aria-describedby'));
    expect(new Set(ids).size).toBe(rows().length);
  });

  test('the filter buttons say which is pressed, the sidebar which view is current', () => {
    render(<App />);
    const pressed = () =>
      [...document.querySelectorAll('.toolbar button')].map((b) => b.getAttribute('aria-pressed'));
    const current = () =>
      [...document.querySelectorAll('.sidebar [aria-current="page"]')].map(
        (b) => b.querySelector('b')?.textContent,
      );
    expect(pressed()).toEqual(['true', 'false', 'false']);
    expect(current()).toEqual(['All tasks']);
    fireEvent.click(screen.getByRole('button', { name: /^Active/ }));
    expect(pressed()).toEqual(['false', 'true', 'false']);
    expect(current()).toEqual(['Open work']); // the all view with the active filter
    fireEvent.click(screen.getByRole('button', { name: /^Mobile app/ }));
    expect(current()).toEqual(['Mobile app']);
    expect(pressed()).toEqual(['true', 'false', 'false']);
  });

  test('chips and counts carry hidden words; the key-cap is hidden', () => {
    render(<App />);
    const [first] = rows();
    // The row's main button reads as a sentence, the project's name as typed (the style sheet's
    // capitals are drawn only), with no word of it lost from what is drawn.
    const body = first.querySelector<HTMLElement>('.task-body')!;
    // The name's computation puts a space around each block of the row; a screen reader pauses
    // at the comma either way.
    const sentence = `${titleOf(first)}, Project: Website launch, Due: Today, high priority`;
    expect(
      screen.getByRole('button', { name: (name) => name.replace(/ ,/g, ',') === sentence }),
    ).toBe(body);
    const drawn = [...body.querySelectorAll('b, em')].map((e) =>
      [...e.childNodes]
        .filter((n) => !(n instanceof Element && n.classList.contains('visually-hidden')))
        .map((n) => n.textContent)
        .join(''),
    );
    expect(drawn).toEqual([titleOf(first), 'Website launch', 'Today', 'high']);
    expect(document.querySelector('.nav.active i')!.textContent).toBe('4 open tasks');
    expect(document.querySelector('.project i')!.textContent).toBe('2 open tasks');
    expect(document.querySelector('kbd')!.getAttribute('aria-hidden')).toBe('true');
    expect(screen.getByRole('list', { name: 'Tasks' }).children).toHaveLength(rows().length);
    expect(
      screen.getByRole('navigation', { name: 'Projects' }).querySelectorAll('button'),
    ).toHaveLength(3);
  });
});

describe('announcements', () => {
  test('the status region is there from the start and says what each operation did', () => {
    render(<App />);
    expect(status().textContent).toBe('');
    const title = titleOf(rows()[0]);
    fireEvent.click(rows()[0].querySelector('.check')!);
    expect(status().textContent).toBe(`Task completed: ${title}`);
    fireEvent.click(rowOf(title).querySelector('.check')!);
    expect(status().textContent).toBe(`Task reopened: ${title}`);

    fireEvent.click(addTask());
    const field = screen.getByRole('textbox', { name: 'Task title' });
    fireEvent.change(field, { target: { value: '  Water the plants ' } });
    fireEvent.submit(field);
    expect(status().textContent).toBe('Task added: Water the plants');

    fireEvent.click(rowOf('Water the plants').querySelector('.edit')!);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(status().textContent).toBe('Task deleted: Water the plants');
  });

  test('the same words said twice are written anew', () => {
    render(<App />);
    const title = titleOf(rows()[0]);
    fireEvent.click(rows()[0].querySelector('.check')!);
    const said = status().firstElementChild;
    fireEvent.click(rowOf(title).querySelector('.check')!);
    fireEvent.click(rowOf(title).querySelector('.check')!);
    expect(status().textContent).toBe(`Task completed: ${title}`);
    expect(status().firstElementChild).not.toBe(said);
  });
});

describe('dialogs and focus', () => {
  test('the task dialog makes the page inert and gives the focus back to its opener', () => {
    render(<App />);
    const edit = rows()[1].querySelector<HTMLElement>('.edit')!;
    press(edit);
    expect(main().inert).toBe(true);
    expect(sidebar().inert).toBe(true);
    expect(screen.getByRole('dialog').closest('[inert]')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(main().inert).toBe(false);
    expect(sidebar().inert).toBe(false);
    expect(document.activeElement).toBe(edit);

    press(edit);
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(document.activeElement).toBe(edit);
  });

  test('when the opening row is gone, the focus goes to the row in its place, then to "Add task"', () => {
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: /^Website launch/ }));
    const [first, second] = rows().map(titleOf);
    press(rows()[0].querySelector<HTMLElement>('.task-body')!);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(rows().map(titleOf)[0]).toBe(second);
    expect(document.activeElement).toBe(rowOf(second!).querySelector('.task-body'));
    expect(first).not.toBe(second);
    while (rows().length > 0) {
      press(rows()[0].querySelector<HTMLElement>('.edit')!);
      fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    }
    expect(document.activeElement).toBe(addTask());
  });

  test('the new-project dialog gives the focus back to "Create project"', () => {
    render(<App />);
    const create = screen.getByRole('button', { name: 'Create project' });
    press(create);
    expect(main().inert).toBe(true);
    const name = screen.getByPlaceholderText('e.g. Client launch');
    fireEvent.change(name, { target: { value: 'Garden' } });
    fireEvent.submit(name);
    expect(main().inert).toBe(false);
    expect(document.activeElement).toBe(create);
  });

  test('the composer hands the focus to "Add task" after adding or cancelling', () => {
    render(<App />);
    press(addTask());
    const field = screen.getByRole('textbox', { name: 'Task title' });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'Call the plumber' } });
    fireEvent.submit(field);
    expect(document.activeElement).toBe(addTask());
    press(addTask());
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(document.activeElement).toBe(addTask());
  });

  test('deleting a project from its menu hands the focus to "All tasks"', () => {
    render(<App confirm={() => true} />);
    fireEvent.click(screen.getByRole('button', { name: /^Operations/ }));
    press(screen.getByRole('button', { name: 'Project menu' }));
    press(screen.getByRole('button', { name: 'Delete project' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All tasks');
    expect(document.activeElement).toBe(document.querySelector('.nav.active'));
    expect(status().textContent).toBe('Project deleted: Operations');
  });

  test('an information page follows its button, which alone stays reachable', () => {
    render(<App />);
    const footer = [...document.querySelectorAll<HTMLElement>('.side-footer > button')];
    press(footer[1]);
    expect(document.activeElement).toBe(footer[1]); // the overlay moves no focus
    expect(footer[1].nextElementSibling?.querySelector('[role="dialog"]')).not.toBeNull();
    expect(footer.map((button) => button.inert)).toEqual([true, false, true]);
    expect(main().inert).toBe(true);
    for (const part of ['.brand', '.nav-list', '.side-heading', '.projects', '.tip']) {
      expect(document.querySelector<HTMLElement>(part)!.inert).toBe(true);
    }
    const text = screen.getByRole('region', { name: 'License terms' });
    expect(text.tabIndex).toBe(0);
    press(screen.getByRole('button', { name: 'Done' }));
    expect(document.activeElement).toBe(footer[1]);
    expect(footer.map((button) => button.inert)).toEqual([false, false, false]);
    expect(main().inert).toBe(false);
  });
});
